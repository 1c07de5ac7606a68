// Decimal digits at the bit level: the primitives the number readers and
// writers are built from.
#ifndef OBL_NUMBERS_DIGITS_H_
#define OBL_NUMBERS_DIGITS_H_

namespace obl {

// '0' to '9'; one compare, as the byte less '0' wraps below zero for the rest.
inline constexpr bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

}  // namespace obl

#endif  // OBL_NUMBERS_DIGITS_H_
