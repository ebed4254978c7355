// The two routines of the short strings that the window library needs too; they live here so that
// it stands below the foundation (foundation/shortstring.h includes this header).
#pragma once

namespace crv {

// Upper case of 'a'..'z' only; every other byte stays as it is.
char UpCase(char ch);

// Called after an error text and on a key that matches nothing; the one place to add a sound.
void ErrorBeep();

}  // namespace crv
