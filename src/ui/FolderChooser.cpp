/*
 * Supplies the default FolderChooser, which opens the system's directory-only picker and returns
 * the chosen path.
 */
#include "ui/FolderChooser.h"

#include <QFileDialog>

namespace Orvane {

FolderChooser systemFolderChooser()
{
    return [](QWidget *parent, const QString &caption, const QString &startDir) {
        return QFileDialog::getExistingDirectory(parent, caption, startDir, QFileDialog::ShowDirsOnly);
    };
}

} // namespace Orvane
