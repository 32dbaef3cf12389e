#pragma once
#include <cstdint>
#include <string>

namespace serial {

enum TBaudRate {
#define SERIAL_BAUD_RATE(enumerator, bitsPerSecond) enumerator,
#include "link/serial/line_values.def"
};
enum TDatabits { da4, da5, da6, da7, da8 };
enum TParity {
#define SERIAL_PARITY(enumerator, ttyParity, dcbParity) enumerator,
#include "link/serial/line_values.def"
};
enum TStopbits {
#define SERIAL_STOPBITS(enumerator, ttyStopBits, dcbStopBits) enumerator,
#include "link/serial/line_values.def"
};
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };

// The only error the serial port raises. The message ends in
// " (Error: <code>) "; the code is the platform's own number, or -1.
class ECommError {
public:
  ECommError(std::string text, std::int32_t code, const void* raisedAt);
  const std::string& Message() const { return message_; }
  std::int32_t Code() const { return code_; }
  const void* RaisedAt() const { return raisedAt_; }

private:
  std::string message_;
  std::int32_t code_;
  const void* raisedAt_;
};

struct NativePort;  // one per platform

// A serial port whose settings are plain values until Open puts them in force.
class TComm {
public:
  TComm();
  ~TComm();  // closes the port if it is open
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  void Open();
  // The count written, or -1 when the write did not complete in WriteTimeout.
  std::int32_t Write(const void* bytes, std::int32_t count);
  // Whether everything written has left the port within the bound; a port
  // that cannot tell how much is still queued counts as drained.
  bool WaitSent(int timeoutMilliseconds);
  void Close();
  bool Enabled() const { return port_ != nullptr; }

  // Refused while open: DeviceName, ReadBufSize, WriteBufSize.
  void SetDeviceName(std::string name);
  void SetReadBufSize(int size);
  void SetWriteBufSize(int size);

  void SetBaudRate(TBaudRate value) { baudRate_ = value; }
  void SetDatabits(TDatabits value) { databits_ = value; }
  void SetParity(TParity value) { parity_ = value; }
  void SetStopbits(TStopbits value) { stopbits_ = value; }
  void SetFlowControl(TFlowControl value) { flowControl_ = value; }
  void SetXonChar(unsigned char value) { xonChar_ = value; }
  void SetXoffChar(unsigned char value) { xoffChar_ = value; }
  // Stored only: nothing reads from the port, and reads return at once.
  void SetReadTimeout(int milliseconds) { readTimeout_ = milliseconds; }
  void SetWriteTimeout(int milliseconds) { writeTimeout_ = milliseconds; }

private:
  void RefuseWhileOpen() const;

  std::string deviceName_ = "Com2";
  TBaudRate baudRate_ = br9600;
  TDatabits databits_ = da8;
  TParity parity_ = paNone;
  TStopbits stopbits_ = sb10;
  TFlowControl flowControl_ = fcDefault;
  // The usual DC1 and DC3: a kept software handshake goes on working.
  unsigned char xonChar_ = 17;
  unsigned char xoffChar_ = 19;
  int readBufSize_ = 4096;
  int writeBufSize_ = 2048;
  int readTimeout_ = 1000;
  int writeTimeout_ = 1000;

  NativePort* port_ = nullptr;
};

}  // namespace serial
