#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace Orvane {

// Asks the user for a folder; returns it, or an empty text when cancelled.
// The real one is a modal QFileDialog; tests put an answering one in its place.
using FolderChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &startDir)>;

FolderChooser systemFolderChooser();

} // namespace Orvane
