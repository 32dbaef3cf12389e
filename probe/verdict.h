#pragma once
// The probe's verdict: whether a USB run would reach a board and, when not,
// the first reason why, judged by the same rules as the run.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "probe/facts.h"

namespace probe {

struct Verdict {
  std::string line;  // without "Verdict: " and the line end
  int exitCode = 1;
};

// The records a run scans: those filled in, never beyond those given.
std::span<const d2xx::FT_DEVICE_LIST_INFO_NODE> Readable(const DriverFacts& facts);
// The record a USB run would try to open: a board examined and with a serial number.
std::optional<std::size_t> BoardToOpen(const DriverFacts& facts);
// Its serial number as FT_OpenEx gets it.
std::string SerialNumberOf(const d2xx::FT_DEVICE_LIST_INFO_NODE& record);

Verdict Judge(const DriverFacts& facts);

// Why a description that is not the board's comes close to it; empty when it does not.
std::string_view NearMiss(std::string_view description, bool fieldFull);

}  // namespace probe
