// DisplayMapper: received characters -> what the output box shows.
//
//   CR+ LF, lone LF, CR+ not followed by LF   one line break ('\n')
//   TAB                                       a tab
//   other 0x00..0x1F, DEL                     control picture U+2400+code, U+2421
//   0x20..0x7E, 0x80..0xFF                    the Latin-1 character
// The state carried between chunks makes any split of the same input give the
// same output: a break is shown at the first CR, and an LF that completes it
// in the next chunk adds nothing.
#pragma once

#include <QString>
#include <QStringView>

namespace kestrow {

class DisplayMapper
{
public:
    QString map(QStringView chunk);
    void reset() { m_afterCr = false; }

private:
    bool m_afterCr = false;
};

} // namespace kestrow
