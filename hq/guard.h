#pragma once
// The ledger's guard rails: what it refuses before anything is recorded, a
// reason a line. Values only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain/table.h"

namespace hq {

constexpr double DefaultMaxMove = 0.10;

// What the ledger last heard of a shop's board.
struct ShopView {
  std::string shop;
  std::optional<std::int32_t> boardRows;  // the rows of its last status; unknown before one
  // Row -> buying and selling as the board shows them now; a row unknown or
  // blank is left out.
  std::map<std::int32_t, std::pair<std::string, std::string>> shown;
};

// A rate as a number: digits with one "," or "." in them; nullopt otherwise.
std::optional<double> RateValue(const std::string& rate);

// One reason to refuse, with its parts, so that a page can word it itself;
// text is the English line the command line prints.
struct Refusal {
  std::string kind;  // rules, shop, past-board, below-buying, move, record
  std::string shop;  // empty when it is no one shop's
  std::optional<std::int32_t> row;
  std::string field;  // buying or selling; empty when neither
  std::string from;   // the rate shown now
  std::string to;     // the rate asked
  std::optional<double> percent;
  std::optional<double> limit;  // percent
  std::optional<std::int32_t> boardRows;
  std::string text;
};

// Every reason to refuse the table for these shops: the fill's own, rows past
// a board, selling below buying, a rate moved by more than maxMove (a share,
// 0.10 for 10 %) from what a shop shows. Empty: the table may go.
std::vector<Refusal> GuardRefusals(const chain::CheckedTable& table,
                                   const std::vector<ShopView>& shops, double maxMove);
// Their lines alone.
std::vector<std::string> GuardProblems(const chain::CheckedTable& table,
                                       const std::vector<ShopView>& shops, double maxMove);

}  // namespace hq
