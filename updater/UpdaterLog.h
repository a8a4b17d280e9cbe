#pragma once

#include <QString>

// The updater's plain log "orvaneUpdater.log" beside the program: every Qt message of
// one run, one line each, without time stamp or type. A run starts with an empty log.
class UpdaterLog
{
public:
    static QString path();
    // Deletes the previous run's log and routes every Qt message into the file.
    static void install();
};
