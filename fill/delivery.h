#pragma once
// The rows, in file order, over one port or board held for the whole fill.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rates/rates_file.h"

namespace fill {

enum class Result { Delivered, NotDelivered, Interrupted };

struct DeliveryReport {
  Result result = Result::Delivered;
  std::size_t sent = 0;  // the first rows that went out whole
  std::string reason;    // why the next one did not
};

// Called after each row's frame has left and its wait has passed.
using RowDone = std::function<void(std::size_t sent)>;

// Opens "\\.\COMn" once with the command's line settings and locks. A
// serial-port error leaves as ECommError, with report.sent up to date.
void FillOverCom(std::int32_t portNumber, const std::vector<rates::RateRow>& rows,
                 const RowDone& done, DeliveryReport& report);

// Opens the board the command would choose, once. When it is not reached,
// the reason is the probe's verdict.
void FillOverUsb(const std::vector<rates::RateRow>& rows, const RowDone& done,
                 DeliveryReport& report);

// "Wyslane wiersze: ..." and "Niewyslane wiersze: ..." lines, by row number.
std::string SentRowsText(const std::vector<rates::RateRow>& rows, std::size_t sent);

}  // namespace fill
