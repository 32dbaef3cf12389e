#include "link/serial/comm.h"

#include "link/serial/native_port.h"

namespace serial {
namespace {

// Out of line so that its return address is the place that raised the error.
[[noreturn]] [[gnu::noinline]] void RaiseCommError(const char* text, std::int32_t code) {
  throw ECommError(text, code, __builtin_extract_return_addr(__builtin_return_address(0)));
}

}  // namespace

ECommError::ECommError(std::string text, std::int32_t code, const void* raisedAt)
    : message_(std::move(text) + " (Error: " + std::to_string(code) + ") "), code_(code),
      raisedAt_(raisedAt) {}

TComm::TComm() = default;

TComm::~TComm() { Close(); }

void TComm::RefuseWhileOpen() const {
  if (Enabled()) RaiseCommError("Port already assigned (open)", -1);
}

void TComm::SetDeviceName(std::string name) {
  if (name != deviceName_) RefuseWhileOpen();
  deviceName_ = std::move(name);
}

void TComm::SetReadBufSize(int size) {
  if (size != readBufSize_) RefuseWhileOpen();
  readBufSize_ = size;
}

void TComm::SetWriteBufSize(int size) {
  if (size != writeBufSize_) RefuseWhileOpen();
  writeBufSize_ = size;
}

void TComm::Open() {
  RefuseWhileOpen();

  NativePort* port = nullptr;
  if (const int error = native::OpenPort(deviceName_, port)) {
    RaiseCommError("Error accessing specified device", error);
  }
  if (!native::IsCharacterDevice(*port)) {
    native::ClosePort(port);
    RaiseCommError("Invalid device handle, access denied", -1);
  }
  // Open from here on: a failure below leaves the port to Close.
  port_ = port;

  if (const int error = native::SetTimeouts(*port_)) {
    RaiseCommError("Error updating CommTimeouts", error);
  }
  const native::LineSettings line{baudRate_,        databits_,    parity_,
                                  stopbits_,        flowControl_, readBufSize_ / 4,
                                  readBufSize_ / 4, xonChar_,     xoffChar_};
  if (const int error = native::SetLine(*port_, line)) {
    RaiseCommError("Error updating DataControlBlock", error);
  }
  if (const int error = native::SetQueueSizes(*port_, readBufSize_, writeBufSize_)) {
    RaiseCommError("Error initializing Read/Write Buffers", error);
  }
}

std::int32_t TComm::Write(const void* bytes, std::int32_t count) {
  if (!Enabled()) RaiseCommError("Write error", -1);
  const auto outcome = native::WriteBounded(*port_, bytes, count, writeTimeout_);
  if (outcome.refusedWith != 0) RaiseCommError("Write error", outcome.refusedWith);
  return outcome.written;
}

bool TComm::WaitSent(int timeoutMilliseconds) {
  if (!Enabled()) return false;
  return native::WaitSent(*port_, timeoutMilliseconds) == 0;
}

void TComm::Close() {
  if (!Enabled()) return;
  native::ClosePort(port_);
  port_ = nullptr;
}

}  // namespace serial
