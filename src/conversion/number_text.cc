#include "conversion/number_text.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace obl {
namespace {

constexpr int kSignificantDigits = 18;
constexpr int kScientificFromExponent = 36;
constexpr int kMaxWrittenExponent = 4998;

size_t PadLeft(char* out, const char* text, size_t length, int width) {
  size_t pad = width > static_cast<int>(length) ? width - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, length);
  return pad + length;
}

// Writes x from its 18 significant digits (digits[0] is the first, non-zero
// unless x is zero) and the decimal exponent e of the first digit.
size_t WriteFromDigits(char* out, bool negative, const char* digits, int e, int width,
                       int decimals) {
  char text[kFormatBufferSize];
  size_t length = 0;
  if (e >= kScientificFromExponent) {
    text[length++] = negative ? '-' : ' ';
    text[length++] = digits[0];
    text[length++] = '.';
    std::memcpy(text + length, digits + 1, kSignificantDigits - 1);
    length += kSignificantDigits - 1;
    length += std::snprintf(text + length, sizeof text - length, "E+%04d", e);
    return PadLeft(out, text, length, width);
  }

  // scaled holds the value times 10^decimals, as decimal digits.
  char scaled[kFormatBufferSize];
  size_t scaled_length = 0;
  const int n = decimals + e + 1;
  if (n >= kSignificantDigits) {
    std::memcpy(scaled, digits, kSignificantDigits);
    std::memset(scaled + kSignificantDigits, '0', n - kSignificantDigits);
    scaled_length = n;
  } else if (n >= 0) {
    std::memcpy(scaled, digits, n);
    scaled_length = n;
    if (digits[n] >= '5') {
      int i = n - 1;
      while (i >= 0 && scaled[i] == '9') scaled[i--] = '0';
      if (i >= 0) {
        ++scaled[i];
      } else {
        std::memmove(scaled + 1, scaled, scaled_length);
        scaled[0] = '1';
        ++scaled_length;
      }
    }
  }
  size_t first = 0;
  while (first < scaled_length && scaled[first] == '0') ++first;
  const size_t significant = scaled_length - first;
  const size_t needed = static_cast<size_t>(decimals) + 1;
  const size_t zeros = significant < needed ? needed - significant : 0;

  if (negative) text[length++] = '-';
  char* body = text + length;
  std::memset(body, '0', zeros);
  std::memcpy(body + zeros, scaled + first, significant);
  const size_t body_length = zeros + significant;
  const size_t integer_length = body_length - decimals;
  std::memmove(body + integer_length + 1, body + integer_length, decimals);
  body[integer_length] = '.';
  length += body_length + 1;
  return PadLeft(out, text, length, width);
}

size_t WriteNonFinite(char* out, long double x, int width) {
  const char* text = std::isnan(x) ? "NAN" : std::signbit(x) ? "-INF" : "INF";
  return PadLeft(out, text, std::strlen(text), width);
}

// The 18 significant digits of |x| (x finite, non-zero) from "%.17Le".
int ReferenceDigits(long double magnitude, char* digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", magnitude);
  // "d.ddddddddddddddddde+XXXX"; the point may be another character in an
  // odd locale, so take the digits by position.
  digits[0] = text[0];
  std::memcpy(digits + 1, text + 2, kSignificantDigits - 1);
  return std::atoi(text + 2 + kSignificantDigits - 1 + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the token syntax and the written exponent's range.
TokenStatus CheckTokenSyntax(std::string_view token) {
  if (token.size() > kMaxTokenChars) return TokenStatus::kTooLong;
  size_t i = 0;
  const size_t n = token.size();
  if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
  bool mantissa = false;
  while (i < n && IsDigit(token[i])) ++i, mantissa = true;
  if (i < n && token[i] == '.') {
    ++i;
    mantissa = true;
    while (i < n && IsDigit(token[i])) ++i;
  }
  if (!mantissa) return TokenStatus::kMalformed;
  if (i == n) return TokenStatus::kOk;
  if (token[i] != 'E' && token[i] != 'e') return TokenStatus::kMalformed;
  ++i;
  if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
  if (i == n) return TokenStatus::kMalformed;
  int exponent = 0;
  while (i < n && IsDigit(token[i])) {
    if (exponent <= kMaxWrittenExponent) exponent = exponent * 10 + (token[i] - '0');
    ++i;
  }
  if (i != n) return TokenStatus::kMalformed;
  if (exponent > kMaxWrittenExponent) return TokenStatus::kExponentRange;
  return TokenStatus::kOk;
}

locale_t CLocale() {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

std::string FormatReal(long double x, int width, int decimals) {
  char text[kFormatBufferSize];
  return std::string(text, FormatRealTo(text, x, width, decimals));
}

size_t FormatRealTo(char* out, long double x, int width, int decimals) {
  if (!std::isfinite(x)) return WriteNonFinite(out, x, width);
  char digits[kSignificantDigits];
  int e = 0;
  const long double magnitude = std::fabs(x);
  if (magnitude == 0) {
    std::memset(digits, '0', kSignificantDigits);
  } else {
    e = ReferenceDigits(magnitude, digits);
  }
  return WriteFromDigits(out, std::signbit(x), digits, e, width, decimals);
}

std::string FormatRealReference(long double x, int width, int decimals) {
  char text[kFormatBufferSize];
  size_t length;
  if (!std::isfinite(x)) {
    length = WriteNonFinite(text, x, width);
  } else {
    char digits[kSignificantDigits];
    int e = 0;
    const long double magnitude = std::fabs(x);
    if (magnitude == 0) {
      std::memset(digits, '0', kSignificantDigits);
    } else {
      e = ReferenceDigits(magnitude, digits);
    }
    length = WriteFromDigits(text, std::signbit(x), digits, e, width, decimals);
  }
  return std::string(text, length);
}

TokenStatus ParseNumberToken(std::string_view token, long double* value) {
  return ParseNumberTokenReference(token, value);
}

TokenStatus ParseNumberTokenReference(std::string_view token, long double* value) {
  const TokenStatus syntax = CheckTokenSyntax(token);
  if (syntax != TokenStatus::kOk) return syntax;
  char text[kMaxTokenChars + 1];
  // strtold does not take a lone point, nor a point right before the exponent
  // with no digit in front ("." and ".E5" are 0 here).
  size_t mantissa_end = token.find_first_of("Ee");
  if (mantissa_end == std::string_view::npos) mantissa_end = token.size();
  bool mantissa_digit = false;
  for (size_t i = 0; i < mantissa_end; ++i) mantissa_digit = mantissa_digit || IsDigit(token[i]);
  if (!mantissa_digit) {
    *value = token[0] == '-' ? -0.0L : 0.0L;
    return TokenStatus::kOk;
  }
  std::memcpy(text, token.data(), token.size());
  text[token.size()] = '\0';
  const long double parsed = strtold_l(text, nullptr, CLocale());
  if (std::isinf(parsed)) return TokenStatus::kOutOfRange;
  *value = parsed;
  return TokenStatus::kOk;
}

bool ParsePlainDecimal(std::string_view text, long double* value) {
  if (text.find_first_of("Ee") != std::string_view::npos) return false;
  return ParseNumberToken(text, value) == TokenStatus::kOk;
}

const char* DescribeTokenStatus(TokenStatus status) {
  switch (status) {
    case TokenStatus::kOk: return "number";
    case TokenStatus::kMalformed: return "malformed number";
    case TokenStatus::kTooLong: return "number longer than 64 characters";
    case TokenStatus::kExponentRange: return "exponent outside -4998..4998";
    case TokenStatus::kOutOfRange: return "number beyond the extended range";
  }
  return "malformed number";
}

}  // namespace obl
