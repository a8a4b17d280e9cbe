#include "archive/SevenZipProgressParser.h"

namespace Orvane {

namespace {

// Enough of the previous chunk for a blank and the longest percentage ("100").
constexpr int kTailLength = 8;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int SevenZipProgressParser::feed(const QByteArray &chunk)
{
    const QByteArray text = m_tail + chunk;
    const int firstNew = m_tail.size();
    m_tail = text.right(kTailLength);

    // Only a "%" inside the new chunk completes a percentage: one that lay in
    // the tail was counted (or passed over) with the chunk that brought it.
    for (int percent = text.indexOf('%', firstNew); percent >= 0; percent = text.indexOf('%', percent + 1)) {
        int start = percent;
        while (start > 0 && isDigit(text.at(start - 1)))
            --start;
        if (start == percent || start == 0 || text.at(start - 1) != ' ')
            continue;
        bool ok = false;
        const int value = text.mid(start, percent - start).toInt(&ok, 10);
        if (ok)
            return value;
    }
    return -1;
}

void SevenZipProgressParser::reset()
{
    m_tail.clear();
}

} // namespace Orvane
