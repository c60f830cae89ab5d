// Code page 437 to UTF-8, for showing screen cells and console bytes.
#include <cstring>

#include "platform/console.h"

namespace {

// Glyphs of the upper half (0x80-0xFF) of code page 437.
constexpr const char* UPPER_HALF[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

}  // namespace

// Control bytes and ASCII pass through unchanged, so console text keeps its
// line ends; the screen painter shows control bytes as glyphs itself.
int cp437_to_utf8(unsigned char byte, char out[4]) {
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  const char* glyph = UPPER_HALF[byte - 0x80];
  const int length = static_cast<int>(std::strlen(glyph));
  std::memcpy(out, glyph, static_cast<std::size_t>(length));
  return length;
}
