/*
 * Keeps every URL passed to openUrl, in arrival order, in opened.
 */
#include "BrowserRecorder.h"

void BrowserRecorder::openUrl(const QUrl &url)
{
    opened << url;
}
