/** @file  The PCH SMBus host controller (I/O block at PCI 0:31:4 register 0x20 once I/O decode is
           on) and the devices on its bus. Transactions run on the virtual clock (90 us per byte,
           address included); the status bits complete the way the controller sets them, and the
           data registers and block buffer take the device's answer only then. A write to the
           transaction's registers while the host is busy fails the test. DDR4 SPD
           EEPROMs (EE1004) share the bus-wide page that writes to 0x6C/0x6E (8-bit form) select. **/
#pragma once
#include "HostMachine.h"

#include <memory>
#include <vector>

namespace QzHost {

// A device on the bus. Each member returns false for a NACK (the controller's device error).
class SmbusDevice {
 public:
  virtual ~SmbusDevice () = default;
  virtual bool Quick (bool Read) { return true; }
  virtual bool SendByte (uint8_t Value) { return false; }
  virtual bool ReceiveByte (uint8_t &Value) { return false; }
  virtual bool WriteByte (uint8_t Command, uint8_t Value) { return false; }
  virtual bool ReadByte (uint8_t Command, uint8_t &Value) { return false; }
  virtual bool WriteWord (uint8_t Command, uint16_t Value) { return false; }
  virtual bool ReadWord (uint8_t Command, uint16_t &Value) { return false; }
  virtual bool BlockWrite (uint8_t Command, const std::vector<uint8_t> &Data) { return false; }
  virtual bool BlockRead (uint8_t Command, std::vector<uint8_t> &Data) { return false; }
  virtual bool ProcessCall (uint8_t Command, uint16_t In, uint16_t &Out) { return false; }
  virtual bool BlockProcessCall (uint8_t Command, const std::vector<uint8_t> &In, std::vector<uint8_t> &Out) { return false; }
  // Sequential read from Offset (I2C read); by default byte reads at increasing offsets.
  virtual bool I2cRead (uint8_t Offset, size_t Count, std::vector<uint8_t> &Data);
  // A PEC check of the last transaction failed.
  virtual bool PecError () { return false; }
};

class SmbusModel {
 public:
  explicit SmbusModel (PciFunction &Controller);
  ~SmbusModel ();

  // Address7 is the 7-bit address (an SPD at 8-bit 0xA0 is 0x50).
  void Attach (uint8_t Address7, std::shared_ptr<SmbusDevice> Device);
  void Detach (uint8_t Address7);
  // An SPD EEPROM: 256-byte images are single-page, 512-byte images EE1004 with page select.
  void AddSpd (uint8_t Address7, std::vector<uint8_t> Image);
  uint8_t SpdPage () const { return mSpdPage; }
  void    SetSpdPage (uint8_t Page) { mSpdPage = Page & 1; }

  RegisterFile &Registers () { return mRegs; }
  uint16_t IoBase () const { return mMapped; }

  struct Transaction { uint8_t Address8; uint8_t Command; uint8_t Protocol; bool Acked; uint64_t TimeNs; };
  const std::vector<Transaction> &Log () const { return mLog; }
  void ClearLog () { mLog.clear (); }
  // The next Count transactions end with a bus error (collision).
  void InjectBusErrors (uint32_t Count) { mBusErrors = Count; }
  // Host notify as a device would raise it.
  void RaiseHostNotify (uint8_t Address7, uint16_t Data);

 private:
  void Remap ();
  void Start ();
  void Complete ();
  void CheckDone ();
  void Result (uint32_t Offset, uint8_t Value);   // a data register's value at completion
  void FailIfBusy (uint32_t Offset);
  void NextI2cByte ();
  SmbusDevice *Find (uint8_t Address7);

  PciFunction                 &mController;
  RegisterFile                mRegs;
  std::map<uint8_t, std::shared_ptr<SmbusDevice>> mDevices;
  uint16_t                    mMapped = 0;
  uint8_t                     mSpdPage = 0;
  bool                        mBusy = false;
  uint64_t                    mDoneAt = 0;
  uint8_t                     mResultStatus = 0;    // status bits to set at completion
  std::vector<uint8_t>        mBlock;               // 32-byte buffer
  std::vector<std::pair<uint32_t, uint8_t>> mPending;   // data registers at completion
  std::vector<uint8_t>        mPendingBlock;        // block buffer at completion
  bool                        mHasPendingBlock = false;
  size_t                      mBlockIndex = 0;
  bool                        mInUse = false;
  // I2C read in progress
  bool                        mI2c = false;
  std::vector<uint8_t>        mI2cData;
  size_t                      mI2cIndex = 0;
  bool                        mI2cLast = false;
  std::vector<Transaction>    mLog;
  uint32_t                    mBusErrors = 0;
};

}  // namespace QzHost
