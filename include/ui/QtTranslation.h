#pragma once

#include <QString>

namespace Orvane {

// Qt's own texts (the buttons of message boxes, the folder dialog) in
// Chinese. The catalogue travels with the launcher in "translations" beside
// the program, so a player's system without Qt's translations shows them too.
class QtTranslation
{
public:
    // The catalogue's place below a program folder.
    static QString catalogue(const QString &programDirectory);
    // Loads the catalogue beside the program into the running application,
    // which keeps it; false when it is missing or unreadable (Qt's English
    // texts stay).
    static bool install(const QString &programDirectory);
};

} // namespace Orvane
