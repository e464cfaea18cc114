// DisplayMapper: received characters -> what the output box shows.
//
//   CR+ LF, lone LF, CR+ not followed by LF   one line break ('\n')
//   TAB                                       a tab
//   other 0x00..0x1F, DEL, 0x80..0x9F,        '<', two upper-case hex digits, '>'
//   0xA0 (no-break space), 0xAD (soft hyphen)
//   0x20..0x7E, 0xA1..0xFF but 0xAD           the Latin-1 character
//
// The hex form reads the same in every font: no installed font need cover
// the control pictures, and no two bytes look alike. A no-break space would
// look like a blank and a soft hyphen is drawn as nothing, so they are shown
// in hex too. A character past 0xFF cannot come from the port; it is shown
// as it is.
//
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

private:
    bool m_afterCr = false;
};

} // namespace kestrow
