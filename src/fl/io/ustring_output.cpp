/*
 * Lets UTF-16 text be written to byte streams as UTF-8; a null pointer sets badbit and writes
 * nothing.
 */
#include "fl/io/ustring_output.hpp"

#include "zri18n/convert.hpp"

namespace std {

ostream& operator<<(ostream& os, const u16string& text)
{
    return os << fl::i18n::ustring_to_utf8(text);
}

ostream& operator<<(ostream& os, const char16_t* text)
{
    if (!text) {
        os.setstate(ios_base::badbit);
        return os;
    }
    return os << u16string(text);
}

} // namespace std
