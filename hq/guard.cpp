#include "hq/guard.h"

#include <cmath>
#include <cstdio>

namespace hq {
namespace {

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", share * 100);
  return text;
}

void CheckMove(std::vector<Refusal>& problems, const std::string& shop, std::int32_t row,
               const char* side, const std::string& now, const std::string& next, double maxMove) {
  const auto before = RateValue(now);
  const auto after = RateValue(next);
  if (!before || !after || *before <= 0) return;
  const double moved = std::fabs(*after - *before) / *before;
  // A rate exactly at the bound may go; float noise is no move.
  if (moved <= maxMove + 1e-9) return;
  Refusal refusal{"move", shop, row, side, now, next, moved * 100, maxMove * 100, {}, {}};
  refusal.text = "shop " + shop + ": row " + std::to_string(row) + ": " + side + " " + now +
                 " -> " + next + " moves " + Percent(moved) + ", more than " + Percent(maxMove);
  problems.push_back(refusal);
}

}  // namespace

std::optional<double> RateValue(const std::string& rate) {
  if (rate.empty()) return {};
  double value = 0;
  double scale = 0;
  bool digits = false;
  for (const char c : rate) {
    if (c >= '0' && c <= '9') {
      digits = true;
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        value += (c - '0') * scale;
        scale /= 10;
      }
    } else if ((c == ',' || c == '.') && scale == 0) {
      scale = 0.1;
    } else {
      return {};
    }
  }
  if (!digits) return {};
  return value;
}

std::vector<Refusal> GuardRefusals(const chain::CheckedTable& table,
                                   const std::vector<ShopView>& shops, double maxMove) {
  std::vector<Refusal> problems;
  for (const std::string& line : chain::ProblemLines(table)) {
    Refusal rules;
    rules.kind = "rules";
    rules.text = line;
    problems.push_back(rules);
  }
  if (!problems.empty()) return problems;
  for (const rates::RateRow& row : table.rows) {
    const auto buying = RateValue(row.buying);
    const auto selling = RateValue(row.selling);
    if (buying && selling && *selling < *buying) {
      Refusal below{"below-buying", {}, row.row, "selling", row.buying,
                    row.selling,    {}, {},      {},        {}};
      below.text = "row " + std::to_string(row.row) + ": selling " + row.selling +
                   " is below buying " + row.buying;
      problems.push_back(below);
    }
  }
  for (const ShopView& shop : shops) {
    for (const rates::RateRow& row : table.rows) {
      if (shop.boardRows && row.row > *shop.boardRows) {
        Refusal past{"past-board", shop.shop, row.row, {}, {}, {}, {}, {}, shop.boardRows, {}};
        past.text = "shop " + shop.shop + ": row " + std::to_string(row.row) +
                    " is past its board of " + std::to_string(*shop.boardRows) + " rows";
        problems.push_back(past);
        continue;
      }
      const auto shown = shop.shown.find(row.row);
      if (shown == shop.shown.end()) continue;
      CheckMove(problems, shop.shop, row.row, "buying", shown->second.first, row.buying, maxMove);
      CheckMove(problems, shop.shop, row.row, "selling", shown->second.second, row.selling,
                maxMove);
    }
  }
  return problems;
}

std::vector<std::string> GuardProblems(const chain::CheckedTable& table,
                                       const std::vector<ShopView>& shops, double maxMove) {
  std::vector<std::string> lines;
  for (const Refusal& refusal : GuardRefusals(table, shops, maxMove)) lines.push_back(refusal.text);
  return lines;
}

}  // namespace hq
