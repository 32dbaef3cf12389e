/*
 * Draws a board's state as an SVG picture. Fixed measures place every figure, point and lamp, and
 * the public spot functions turn a row and cell into picture coordinates that the drawing code
 * also uses. RenderBoardSvg writes the header, the style and two shared bar shapes, then the title
 * and headings, then each drawn row as segment figures or, for a row marked unknown, a hatched
 * box, and last a legend. SizeOf trims the height to the rows drawn and widens the picture only
 * for codes. Every number goes through Number, so the text carries no more digits than it needs.
 */
#include "board/display/board_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace board::display {

namespace {

// A figure is DigitWidth by DigitHeight; its point sits in the gap to the next one.
constexpr double DigitWidth = 24;
constexpr double DigitHeight = 44;
constexpr double Stroke = 5;  // a segment's thickness
constexpr double Joint = 1;   // the dark gap where two segments meet
constexpr double PointRadius = 3;
// CellPitch exceeds DigitWidth by 12, and a figure's point sits in the middle of that gap.
constexpr double CellPitch = 36;
constexpr double RateGap = 24;
constexpr double NoSaleRadius = 6;
constexpr double TestLampRadius = 7;

constexpr double Margin = 16;
constexpr double TitleHeight = 40;
constexpr double HeadingHeight = 28;
constexpr double RowPitch = 60;
constexpr double NumberWidth = 48;
// A code column, only where a layout gives codes: its gap and a letter's width.
constexpr double CodeGap = 12;
constexpr double CodeLetter = 14;
constexpr double CodeSize = 20;
constexpr double HatchPitch = 10;

// The rows begin below the title and the headings: 16 + 40 + 28 = 84.
constexpr double RowsTop = Margin + TitleHeight + HeadingHeight;
constexpr double BuyingLeft = Margin + NumberWidth;
// The selling rate begins a whole buying rate plus RateGap to the right of the buying one.
constexpr double SellingLeft = BuyingLeft + CellsPerRate * CellPitch + RateGap;
// Centres a figure in its row: (60 - 44) / 2 = 8 below the row's top.
constexpr double DigitTopInRow = (RowPitch - DigitHeight) / 2;

// Both checks keep the last rate row with room below it, and the selling figures with the no-sale
// lamp, inside the fixed picture size at compile time.
static_assert(RowsTop + LastRateRow * RowPitch + Margin + 36 <= PictureHeight);
static_assert(SellingLeft + 4 * CellPitch + DigitWidth + 14 + NoSaleRadius + Margin <=
              PictureWidth);

// Cells below CellsPerRate belong to the buying rate and the rest to the selling one; cell %
// CellsPerRate is the place within its rate.
PictureSpot CellCorner(int row, int cell) {
  const int inRate = cell % CellsPerRate;
  const double left = cell < CellsPerRate ? BuyingLeft : SellingLeft;
  return {left + inRate * CellPitch, RowsTop + row * RowPitch + DigitTopInRow};
}

bool Horizontal(Segment segment) {
  return segment == SegmentA || segment == SegmentG || segment == SegmentD;
}

// Within a figure, from its top left corner.
PictureSpot SegmentCentreInCell(Segment segment) {
  // Vertical segments sit half a stroke in from the sides, centred on the upper or lower half of
  // the figure; with Stroke 5 and height 44, upper is 12.25 and lower 31.75.
  constexpr double left = Stroke / 2;
  constexpr double right = DigitWidth - Stroke / 2;
  constexpr double upper = (Stroke + DigitHeight) / 4;
  constexpr double lower = (3 * DigitHeight - Stroke) / 4;
  switch (segment) {
  case SegmentA:
    return {DigitWidth / 2, Stroke / 2};
  case SegmentB:
    return {right, upper};
  case SegmentC:
    return {right, lower};
  case SegmentD:
    return {DigitWidth / 2, DigitHeight - Stroke / 2};
  case SegmentE:
    return {left, lower};
  case SegmentF:
    return {left, upper};
  // Any segment not named above gets the figure's centre.
  default:
    return {DigitWidth / 2, DigitHeight / 2};
  }
}

// Enough for any number at least 1e-5 in size.
constexpr int MaxDecimals = 30;

// The fewest decimals that read back as the same double: what
// std::to_chars writes for the picture's numbers, none of which is small
// enough for an exponent, where a C++ library lacks to_chars for doubles
// (emscripten's, for the console's module).
std::string Number(double value) {
  // Tries 0, 1, 2 and more decimals until the text parses back to exactly the value; e.g. 12.25
  // fails as 12 and as 12.2, then gives "12.25". At MaxDecimals it stops with what it has.
  char text[64];
  for (int decimals = 0;; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (decimals == MaxDecimals || std::strtod(text, nullptr) == value) return text;
  }
}

std::string Colour(std::uint32_t rgb) {
  char text[8];
  // Six lower-case hex digits with leading zeros, so 0xff00 becomes #00ff00.
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
  return text;
}

// A pointed bar of the given length and Stroke thick, centred on the origin.
std::string Bar(const char* id, double length, bool horizontal) {
  // Each end point lies half a stroke beyond the two corners beside it, so a bar of length L has
  // straight sides L - Stroke long.
  const double half = length / 2;
  const double tip = half - Stroke / 2;
  const double side = Stroke / 2;
  const double points[6][2] = {{-half, 0}, {-tip, -side}, {tip, -side},
                               {half, 0},  {tip, side},   {-tip, side}};
  std::string drawn = std::string("<polygon id=\"") + id + "\" points=\"";
  for (int i = 0; i < 6; ++i) {
    const double along = points[i][0];
    const double across = points[i][1];
    // A vertical bar swaps the two coordinates, which turns the same shape upright.
    drawn += (i ? " " : "") + Number(horizontal ? along : across) + "," +
             Number(horizontal ? across : along);
  }
  return drawn + "\"/>";
}

const char* State(bool lit) { return lit ? "on" : "off"; }

std::string Circle(PictureSpot at, double radius, bool lit) {
  return "<circle cx=\"" + Number(at.x) + "\" cy=\"" + Number(at.y) + "\" r=\"" + Number(radius) +
         "\" class=\"" + State(lit) + "\"/>";
}

std::string Label(double x, double y, const char* anchor, double size, const std::string& text) {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor +
         "\" font-size=\"" + Number(size) + "\">" + text + "</text>";
}

// Every segment is a use of the shared h or v bar placed at its centre, and is lit only when its
// rate is not dark and the look has it lit.
void DrawCell(std::string& out, int row, int cell, const CellLook& look, bool dark) {
  for (int s = 0; s < SegmentCount; ++s) {
    const auto segment = static_cast<Segment>(s);
    const PictureSpot at = SegmentCentre(row, cell, segment);
    out += "<use href=\"#";
    out += Horizontal(segment) ? "h" : "v";
    out += "\" x=\"" + Number(at.x) + "\" y=\"" + Number(at.y) + "\" class=\"" +
           State(!dark && Lit(look, s)) + "\"/>";
  }
  // The row's last cell has no point after it.
  if (cell != CellsPerRow - 1) {
    out += Circle(PointCentre(row, cell), PointRadius, !dark && look.point);
  }
}

}  // namespace

PictureSpot SegmentCentre(int row, int cell, Segment segment) {
  const PictureSpot corner = CellCorner(row, cell);
  const PictureSpot inCell = SegmentCentreInCell(segment);
  return {corner.x + inCell.x, corner.y + inCell.y};
}

PictureSpot PointCentre(int row, int cell) {
  const PictureSpot corner = CellCorner(row, cell);
  // The point sits midway across the gap after the figure and rests on the figure's bottom: from a
  // corner at x, that is x + 24 + 6, and the bottom less 3.
  return {corner.x + DigitWidth + (CellPitch - DigitWidth) / 2,
          corner.y + DigitHeight - PointRadius};
}

PictureSpot NoSaleCentre(int row) {
  const PictureSpot corner = CellCorner(row, CellsPerRow - 1);
  // The no-sale lamp sits 14 to the right of the row's last figure and at mid-height.
  return {corner.x + DigitWidth + 14, corner.y + DigitHeight / 2};
}

PictureSpot TestLampCentre() { return {PictureWidth - Margin - 76, Margin + TitleHeight / 2}; }

namespace {

// A count below 1 still draws one row, and a count above LastRateRow draws LastRateRow rows.
int DrawnRows(const PictureRows& rows) { return std::clamp(rows.count, 1, LastRateRow); }

// Codes start past row 0's no-sale lamp, which lies at the same x in every row, as CellCorner's x
// does not depend on the row.
double CodesLeft() { return NoSaleCentre(0).x + NoSaleRadius + CodeGap; }

// Replaces the four characters that would break SVG text or an attribute; codes pass through it
// before they become text.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// A grey box struck through at 45 degrees: the stripes are cut to the box
// here, as a pattern or a clip path would need a url() reference.
std::string Hatched(double left, double top, double width, double height) {
  // A stripe starting at x = start on the bottom edge rises at 45 degrees through the points
  // (start + t, bottom - t) for t from 0 to height, and from and to cut t to the part inside the
  // box.
  std::string out = "<rect x=\"" + Number(left) + "\" y=\"" + Number(top) + "\" width=\"" +
                    Number(width) + "\" height=\"" + Number(height) + "\" fill=\"" +
                    Colour(UnknownColour) + "\" class=\"unknown\"/><path d=\"";
  const double right = left + width;
  const double bottom = top + height;
  // The first stripe starts a box height to the left, so that its upper part can still cross the
  // left side; e.g. left 100 and height 24 give 81, drawn from t = 19, that is from (100, bottom -
  // 19).
  const double first = left - height + HatchPitch / 2;
  for (int stripe = 0;; ++stripe) {
    const double start = first + stripe * HatchPitch;
    // A stripe that starts at or past the right side lies wholly outside, and so does every later
    // one.
    if (start >= right) break;
    const double from = std::max(0.0, left - start);
    const double to = std::min(height, right - start);
    if (from >= to) continue;
    out += "M" + Number(start + from) + "," + Number(bottom - from) + "L" + Number(start + to) +
           "," + Number(bottom - to);
  }
  return out + "\" stroke=\"" + Colour(HatchColour) + "\" stroke-width=\"2\"/>";
}

}  // namespace

// The width grows only when some drawn row has a code that would run past PictureWidth; the height
// drops by RowPitch for each rate row that is not drawn.
PictureSize SizeOf(const PictureRows& rows) {
  std::size_t longest = 0;
  for (int row = 0; row < DrawnRows(rows); ++row) {
    // Only the drawn rows count, so a code on a row past rows.count does not widen the picture.
    longest = std::max(longest, rows.codes[row].size());
  }
  const double width =
      longest == 0
          ? PictureWidth
          : std::max<double>(PictureWidth,
                             CodesLeft() + static_cast<double>(longest) * CodeLetter + Margin);
  return {static_cast<int>(width),
          PictureHeight - (LastRateRow - DrawnRows(rows)) * static_cast<int>(RowPitch)};
}

std::string RenderBoardSvg(const BoardState& state) { return RenderBoardSvg(state, PictureRows{}); }

std::string RenderBoardSvg(const BoardState& state, const PictureRows& rows) {
  const PictureSize size = SizeOf(rows);
  const std::string width = Number(size.width);
  const std::string height = Number(size.height);
  std::string out;
  out.reserve(std::size_t{128} * 1024);  // about what a board takes
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height + "\">\n";
  out += "<title>" + std::string(Description) + "</title>\n";
  out += "<style>.on{fill:" + Colour(LitColour) + "}.off{fill:" + Colour(UnlitColour) +
         "}text{fill:#c8c8c8;font-family:'DejaVu Sans',Arial,sans-serif;font-weight:bold}"
         "</style>\n";
  // The horizontal bar fits between the vertical sides, and the vertical bar fills half the height
  // less a stroke, both shortened by Joint at each end: 24 - 5 - 2 = 17 and (44 - 5) / 2 - 2 =
  // 17.5.
  out += "<defs>" + Bar("h", DigitWidth - Stroke - 2 * Joint, true) +
         Bar("v", (DigitHeight - Stroke) / 2 - 2 * Joint, false) + "</defs>\n";
  out += "<rect width=\"" + width + "\" height=\"" + height + "\" fill=\"" +
         Colour(BackgroundColour) + "\"/>\n";

  const double titleBaseline = Margin + TitleHeight / 2 + 7;
  out += Label(Margin, titleBaseline, "start", 20, "KURSY WALUT") + "\n";
  out += Circle(TestLampCentre(), TestLampRadius, state.testRunning);
  out += Label(PictureWidth - Margin, titleBaseline, "end", 20, "TEST") + "\n";
  const double headingBaseline = RowsTop - 8;
  // A rate spans from its first figure's left side to its last figure's right side, so the
  // headings centre over the figures.
  const double rateWidth = (CellsPerRate - 1) * CellPitch + DigitWidth;
  out += Label(BuyingLeft - 12, headingBaseline, "end", 14, "NR");
  out += Label(BuyingLeft + rateWidth / 2, headingBaseline, "middle", 14, "KUPNO");
  out += Label(SellingLeft + rateWidth / 2, headingBaseline, "middle", 14, "SPRZEDAZ") + "\n";

  bool anyUnknown = false;
  for (int row = 0; row < DrawnRows(rows); ++row) {
    const auto& cells = state.cells[row];
    // Each rate is dark or lit as a whole, judged from the cells that begin at that rate's first
    // cell.
    const bool buyingDark = RateBlanked(&cells[0]);
    const bool sellingDark = RateBlanked(&cells[CellsPerRate]);
    const PictureSpot corner = CellCorner(row, 0);
    const double baseline = corner.y + DigitHeight * 0.75;
    // Rows are labelled from FirstRateRow, not from 0.
    out += Label(BuyingLeft - 12, baseline, "end", 22, std::to_string(row + FirstRateRow));
    // An unknown row is hatched from just left of its first figure to just past its no-sale lamp,
    // and none of its figures or its lamp is drawn.
    if (rows.unknown[row]) {
      anyUnknown = true;
      const double left = BuyingLeft - 4;
      out += Hatched(left, corner.y - 2, NoSaleCentre(row).x + NoSaleRadius + 4 - left,
                     DigitHeight + 4);
    } else {
      for (int cell = 0; cell < CellsPerRow; ++cell) {
        DrawCell(out, row, cell, LookOf(cells[cell]),
                 cell < CellsPerRate ? buyingDark : sellingDark);
      }
      out += Circle(NoSaleCentre(row), NoSaleRadius, NoSaleShown(&cells[CellsPerRate]));
    }
    // A code is shown whether or not the row is unknown.
    if (!rows.codes[row].empty()) {
      out += Label(CodesLeft(), baseline, "start", CodeSize, Escaped(rows.codes[row]));
    }
    out += "\n";
  }

  // The legend sits 12 above the bottom margin of the height SizeOf gave, so it follows the rows
  // drawn.
  const double legendY = size.height - Margin - 12;
  out += Circle({NoSaleCentre(0).x, legendY}, NoSaleRadius, true);
  out += Label(NoSaleCentre(0).x - 14, legendY + 5, "end", 14, "BRAK SPRZEDAZY") + "\n";
  // The hatching's legend appears only when some drawn row was hatched.
  if (anyUnknown) {
    out += Hatched(Margin, legendY - 8, 24, 16);
    out += Label(Margin + 32, legendY + 5, "start", 14, UnknownLegend) + "\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace board::display
