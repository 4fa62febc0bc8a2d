// The subset of the firmware print syntax the driver's messages use, for every
// place of the rig that formats them (the simulated debug print service and
// the harness's on real firmware): %x %X %d %i %u with optional 0-padding,
// width and l/ll modifiers (every argument takes one 8-byte slot), %a and %s
// for ASCII strings, %c, %p and %%. Header-only and freestanding: no library,
// no allocation.
//
// A sink has Put(char) and String(char Conversion, unsigned long long Address)
// (a %a or %s argument: the sink decides how far it may read); an argument
// source has Next(), the next 8-byte slot.
#pragma once

namespace printfmt {

template <class Sink>
void PutNumber(Sink &Out, char Conversion, unsigned long long Value, bool ZeroPad, int Width) {
  char Digits[24];
  int Count = 0;
  const bool Negative = (Conversion == 'd' || Conversion == 'i') && static_cast<long long>(Value) < 0;
  unsigned long long Magnitude = Negative ? 0 - Value : Value;
  const unsigned Base = (Conversion == 'x' || Conversion == 'X') ? 16 : 10;
  const char *Alphabet = Conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    Digits[Count++] = Alphabet[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);
  const int Used = Count + (Negative ? 1 : 0);
  for (int Pad = Used; !ZeroPad && Pad < Width; Pad++) Out.Put(' ');
  if (Negative) Out.Put('-');
  for (int Pad = Used; ZeroPad && Pad < Width; Pad++) Out.Put('0');
  while (Count > 0) Out.Put(Digits[--Count]);
}

// One conversion; C points at the character after '%' and is left on the
// conversion's last character (on the terminating NUL when the format ends).
template <class Sink, class Arguments>
void PutConversion(Sink &Out, const char *&C, Arguments &Args) {
  bool ZeroPad = false;
  int Width = 0;
  if (*C == '0') {
    ZeroPad = true;
    C++;
  }
  while (*C >= '0' && *C <= '9') Width = Width * 10 + (*C++ - '0');
  while (*C == 'l' || *C == 'L') C++;
  switch (*C) {
    case 'x': case 'X': case 'd': case 'i': case 'u':
      PutNumber(Out, *C, Args.Next(), ZeroPad, Width);
      break;
    case 'p':
      Out.Put('0');
      Out.Put('x');
      PutNumber(Out, 'x', Args.Next(), true, 16);
      break;
    case 'c':
      Out.Put(static_cast<char>(Args.Next()));
      break;
    case 'a': case 's':
      Out.String(*C, Args.Next());
      break;
    case '%':
      Out.Put('%');
      break;
    case '\0':
      break;
    default:
      Out.Put('%');
      Out.Put(*C);
  }
}

template <class Sink, class Arguments>
void Format(Sink &Out, const char *Format, Arguments &Args) {
  for (const char *C = Format; *C != '\0'; C++) {
    if (*C != '%') {
      Out.Put(*C);
      continue;
    }
    C++;
    PutConversion(Out, C, Args);
    if (*C == '\0') return;
  }
}

}  // namespace printfmt
