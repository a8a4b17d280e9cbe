#pragma once

#include <QByteArray>

namespace Orvane {

// Turns the archiver's "-bsp1" output into percentages. 7-Zip rewrites one
// status line with backspaces and blanks ("  0%\b\b\b\b    \b\b\b\b 32% 2 - file"),
// never with line breaks, and a pipe may cut that text anywhere, so the parser
// reads chunks and keeps the tail of the previous one.
//
// A percentage is a run of digits with a blank before it and "%" right after
// it. Of one chunk only the first percentage that the chunk completes counts;
// a chunk that completes none yields nothing. Digits at the very start of the
// first chunk have no blank before them and do not count.
class SevenZipProgressParser
{
public:
    // The percentage completed by this chunk, or -1 when it completes none.
    int feed(const QByteArray &chunk);
    void reset();

private:
    QByteArray m_tail;
};

} // namespace Orvane
