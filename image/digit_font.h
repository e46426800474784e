// A tiny built-in bitmap font for the numbers written on pictures: the digits,
// '.', '-', '+' and '*', 5 pixels wide and 7 high.
#pragma once

// Whether pixel (x, y) of character c is set (x 0..4 from the left, y 0..6
// from the top); false for a character the font lacks and outside the cell.
bool DigitFontPixel(char c, int x, int y);

const int kDigitFontWidth = 5, kDigitFontHeight = 7;
