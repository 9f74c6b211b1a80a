/** @file  SMBus host controller and bus devices (see SmbusModel.h). **/
#include "SmbusModel.h"

#include <cstdio>

namespace QzHost {

namespace {

// Plays an SMBus host controller at register level: the start bit in HST_CNT runs the addressed
// device's handler at once, but its answer is held back until simulated time has covered the bytes
// on the wire. No timer fires; status reads and guarded register writes call CheckDone, which
// publishes the outcome once the time is up. Block data passes through a buffer with one index for
// reads and writes, while I2C reads advance as software clears byte-done. SPD devices share a page
// number kept by the bus, and port decoding follows the controller's PCI configuration.
constexpr uint64_t kByteNs = 90000;     // one byte at 100 kHz, with its acknowledge

// Host status bits.
constexpr uint8_t kBusy = 0x01, kIntr = 0x02, kDevErr = 0x04, kBusErr = 0x08, kInUse = 0x40, kByteDone = 0x80;
// Offsets in the I/O block.
constexpr uint32_t kHstSts = 0x00, kHstCnt = 0x02, kHstCmd = 0x03, kXmitSlva = 0x04, kHstD0 = 0x05, kHstD1 = 0x06,
                   kHostBlockDb = 0x07, kAuxSts = 0x0C, kAuxCtl = 0x0D, kSlvSts = 0x10, kNotifyDaddr = 0x14,
                   kNotifyDlow = 0x16, kNotifyDhigh = 0x17;

// An EE1004 page-select address: writes or quick commands switch every SPD on the bus.
class SpdPageSelect : public SmbusDevice {
 public:
  SpdPageSelect (SmbusModel &Bus, uint8_t Page) : mBus (Bus), mPage (Page) {}
  bool Quick (bool Read) override { return Select (Read); }
  bool SendByte (uint8_t) override { mBus.SetSpdPage (mPage); return true; }
  bool WriteByte (uint8_t, uint8_t) override { mBus.SetSpdPage (mPage); return true; }
  // Reading never switches the page; the acknowledge alone carries the answer, and the data byte
  // is 0.
  bool ReadByte (uint8_t, uint8_t &Value) override { Value = 0; return mBus.SpdPage () == mPage; }
  bool ReceiveByte (uint8_t &Value) override { Value = 0; return mBus.SpdPage () == mPage; }

 private:
  // A read of the page address acknowledges when that page is selected.
  bool Select (bool Read)
  {
    if (Read) {
      return mBus.SpdPage () == mPage;
    }
    mBus.SetSpdPage (mPage);
    return true;
  }
  // The page lives in the bus, not here, so both select addresses and the EEPROMs see the same
  // one.
  SmbusModel  &mBus;
  uint8_t     mPage;
};

// An SPD memory with two ways to read: by explicit offset, or from a cursor that SendByte sets and
// each ReceiveByte advances. The cursor is 8 bits wide, so it wraps within the selected page.
class SpdEeprom : public SmbusDevice {
 public:
  SpdEeprom (SmbusModel &Bus, std::vector<uint8_t> Image) : mBus (Bus), mImage (std::move (Image)) {}
  bool ReadByte (uint8_t Offset, uint8_t &Value) override
  {
    Value = mImage[Index (Offset)];
    return true;
  }
  bool ReceiveByte (uint8_t &Value) override
  {
    Value = mImage[Index (mCursor++)];
    return true;
  }
  bool SendByte (uint8_t Offset) override
  {
    mCursor = Offset;
    return true;
  }
  bool I2cRead (uint8_t Offset, size_t Count, std::vector<uint8_t> &Data) override
  {
    Data.clear ();
    for (size_t Index0 = 0; Index0 < Count; Index0++) {
      // The cast wraps the offset at 256, so a read that starts at 0xF0 goes on at 0x00 of the
      // same page.
      Data.push_back (mImage[Index ((uint8_t)(Offset + Index0))]);
    }
    return true;
  }
  // SPD contents are write-protected.
  bool WriteByte (uint8_t, uint8_t) override { return false; }

 private:
  size_t Index (uint8_t Offset) const
  {
    // Only images above 256 bytes are paged: on page 1, offset 0x40 is byte 320 of a 512-byte
    // image, while a 256-byte image gives byte 64 on either page.
    return (mImage.size () > 256 ? (size_t)mBus.SpdPage () * 256 : 0) + Offset;
  }
  SmbusModel            &mBus;
  std::vector<uint8_t>  mImage;
  uint8_t               mCursor = 0;
};

}  // namespace

// Default for devices that only implement ReadByte. One refused byte fails the whole read,
// although Data then still holds the bytes gathered before it.
bool
SmbusDevice::I2cRead (uint8_t Offset, size_t Count, std::vector<uint8_t> &Data)
{
  Data.clear ();
  for (size_t Index = 0; Index < Count; Index++) {
    uint8_t  Value;
    if (!ReadByte ((uint8_t)(Offset + Index), Value)) {
      return false;
    }
    Data.push_back (Value);
  }
  return true;
}

// Sets up the registers and hooks. The hooks capture this object, so it must stay alive and at the
// same address for as long as they are installed.
SmbusModel::SmbusModel (PciFunction &Controller)
  : mController (Controller), mRegs ("SMBus host controller", 32)
{
  // Every register of the block is a byte register.
  mRegs.Define (kHstSts, 1, 0x00, kBusy | kInUse, kIntr | kDevErr | kBusErr | 0x10 | 0x20 | kByteDone).Label (kHstSts, "HST_STS");
  mRegs.Define (kHstCnt, 1, 0x00).Label (kHstCnt, "HST_CNT");
  mRegs.Define (kHstCmd, 1, 0x00).Label (kHstCmd, "HST_CMD");
  mRegs.Define (kXmitSlva, 1, 0x00).Label (kXmitSlva, "XMIT_SLVA");
  mRegs.Define (kHstD0, 1, 0x00).Label (kHstD0, "HST_D0");
  mRegs.Define (kHstD1, 1, 0x00).Label (kHstD1, "HST_D1");
  mRegs.Define (kHostBlockDb, 1, 0x00).Label (kHostBlockDb, "HOST_BLOCK_DB");
  mRegs.Define (0x08, 1, 0x00).Label (0x08, "PEC");
  mRegs.Define (0x09, 1, 0x44).Label (0x09, "RCV_SLVA");
  // The exception to the byte registers: two bytes wide, reachable as a word or as single bytes.
  mRegs.Define (0x0A, 2, 0x0000, 0xFFFF, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth2).Label (0x0A, "SLV_DATA");
  mRegs.Define (kAuxSts, 1, 0x00, 0xFE, 0x01).Label (kAuxSts, "AUX_STS");
  mRegs.Define (kAuxCtl, 1, 0x00, 0xFC).Label (kAuxCtl, "AUX_CTL");
  mRegs.Define (0x0E, 1, 0x04, 0xFB).Label (0x0E, "SMLINK_PIN_CTL");
  mRegs.Define (0x0F, 1, 0x04, 0xFB).Label (0x0F, "SMBUS_PIN_CTL");
  mRegs.Define (kSlvSts, 1, 0x00, 0xFE, 0x01).Label (kSlvSts, "SLV_STS");
  mRegs.Define (0x11, 1, 0x00).Label (0x11, "SLV_CMD");
  // Software cannot write the three notify registers; RaiseHostNotify fills them.
  mRegs.Define (kNotifyDaddr, 1, 0x00, 0xFF).Label (kNotifyDaddr, "NOTIFY_DADDR");
  mRegs.Define (kNotifyDlow, 1, 0x00, 0xFF).Label (kNotifyDlow, "NOTIFY_DLOW");
  mRegs.Define (kNotifyDhigh, 1, 0x00, 0xFF).Label (kNotifyDhigh, "NOTIFY_DHIGH");

  mRegs.OnRead (kHstSts, 1, [this] (RegisterFile &, uint32_t) {
    // Completion is evaluated before the value is composed, so a polling loop sees the transaction
    // end on the first read after its time is up.
    CheckDone ();
    // In-use is a semaphore: a read returns it and sets it.
    uint8_t  Value = (uint8_t)((mRegs.Get (kHstSts, 1) & ~kInUse) | (mInUse ? kInUse : 0));
    mRegs.Set (kHstSts, 1, Value);
    // With an idle status of 0x00, the first reader gets 0x00 and owns the controller; later
    // readers get 0x40 until someone writes bit 6.
    mInUse = true;
  });
  mRegs.OnWrite (kHstSts, 1, [this] (RegisterFile &, uint32_t, uint64_t Old, uint64_t Written) {
    if (Written & kInUse) {
      mInUse = false;
    }
    // The old value must have had byte-done set; otherwise a clear written before the byte arrived
    // would skip one.
    if (mI2c && (Old & kByteDone) && (Written & kByteDone)) {
      NextI2cByte ();
    }
  });
  // The transaction's registers belong to it while the host is busy (kill and last-byte in
  // HST_CNT, and clearing status, are what software may do meanwhile).
  for (uint32_t Guarded : { kHstCmd, kXmitSlva, kHstD0, kHstD1, kAuxCtl }) {
    mRegs.OnWrite (Guarded, 1, [this] (RegisterFile &File, uint32_t At, uint64_t, uint64_t) { FailIfBusy (At); });
  }
  mRegs.OnRead (kHstCnt, 1, [this] (RegisterFile &File, uint32_t) {
    mBlockIndex = 0;                                 // reading the control register rewinds the buffer
    File.Set (kHstCnt, 1, File.Get (kHstCnt, 1) & ~0x40ull);
  });
  mRegs.OnWrite (kHstCnt, 1, [this] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    // Only a start is refused while busy. Kill and last-byte have to get through in the middle of
    // a transaction.
    if (Written & 0x40) {
      FailIfBusy (kHstCnt);
    }
    File.Set (kHstCnt, 1, Written & ~0x40ull);      // start reads back as 0
    if (Written & 0x02) {                            // kill
      // Dropping the busy flag means CheckDone never publishes the held results. Kill also wins
      // over a start bit in the same write, because the hook returns here.
      mBusy = false;
      mI2c  = false;
      File.Set (kHstSts, 1, (File.Get (kHstSts, 1) & ~(uint64_t)kBusy) | 0x10);
      return;
    }
    if (Written & 0x40) {
      // Start reads the protocol back from HST_CNT, so the register has to be stored first. A
      // write of 0x48 starts protocol 2, a byte-data transfer.
      Start ();
    }
  });
  mRegs.OnRead (kHostBlockDb, 1, [this] (RegisterFile &File, uint32_t) {
    if (mI2c) {
      return;                                        // the current I2C byte is already there
    }
    // Reading past the end of the block gives 0, and the index still moves on.
    File.Set (kHostBlockDb, 1, mBlockIndex < mBlock.size () ? mBlock[mBlockIndex] : 0);
    mBlockIndex++;
  });
  mRegs.OnWrite (kHostBlockDb, 1, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    FailIfBusy (kHostBlockDb);
    // Bytes after the 32nd are dropped. Since reads use the same index, software rewinds it by
    // reading HST_CNT before it fills or drains the buffer.
    if (mBlockIndex < 32) {
      if (mBlock.size () <= mBlockIndex) {
        mBlock.resize (mBlockIndex + 1, 0);
      }
      mBlock[mBlockIndex] = (uint8_t)Written;
    }
    mBlockIndex++;
  });

  mController.Config.Define (0x20, 4, 0x00000001, 0xFFFF001F).Label (0x20, "SMB_BASE");   // bits 15:5, I/O indicator
  mController.Config.Define (0x40, 1, 0x00).Label (0x40, "HOSTC");
  mController.Config.OnWrite (0x20, 4, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Remap (); });
  // The command register holds the I/O enable, so a write there can open or close the port window
  // just as a new base can.
  mController.Config.OnWrite (0x04, 2, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Remap (); });
  // Every kind of reset is treated alike: a running transaction is lost and the SPD page returns
  // to 0. Attached devices stay on the bus.
  HostMachine ().OnReset ([this] (ResetKind) {
    mBusy = mI2c = mInUse = false;
    mBlock.clear ();
    mPending.clear ();
    mHasPendingBlock = false;
    mSpdPage = 0;
    mRegs.Reset (ResetKind::Global);
    Remap ();
  });
  Remap ();
}

// The machine drops the mapping and the hooks at Clear (); nothing to undo here.
SmbusModel::~SmbusModel () = default;

// Brings the port mapping in line with the base and the I/O enable. A register value of 0xEFA1
// gives port 0xEFA0. Base 0 counts as unprogrammed, which lets 0 in mMapped stand for no mapping.
void
SmbusModel::Remap ()
{
  uint16_t  Base   = (uint16_t)(mController.Config.Get (0x20, 4) & 0xFFE0);
  bool      Decode = mController.IoEnabled () && (Base != 0);
  uint16_t  Want   = Decode ? Base : 0;
  // Configuration writes that change nothing relevant must not tear down a live mapping.
  if (Want == mMapped) {
    return;
  }
  if (mMapped != 0) {
    HostMachine ().UnmapPorts (mMapped);
    HostMachine ().RemoveResettable (&mRegs);
  }
  mMapped = Want;
  if (Want != 0) {
    HostMachine ().MapPorts (Want, mRegs);
  }
}

// Takes the 7-bit address, without the read bit: 0x50, not 0xA0, which the mask would turn into
// 0x20. A device already at the address is replaced.
void
SmbusModel::Attach (uint8_t Address7, std::shared_ptr<SmbusDevice> Device)
{
  mDevices[Address7 & 0x7F] = std::move (Device);
}

void
SmbusModel::Detach (uint8_t Address7)
{
  mDevices.erase (Address7 & 0x7F);
}

void
SmbusModel::AddSpd (uint8_t Address7, std::vector<uint8_t> Image)
{
  // The two sizes keep SpdEeprom's index inside the image for pages 0 and 1.
  if ((Image.size () != 256) && (Image.size () != 512)) {
    throw std::invalid_argument ("an SPD EEPROM holds 256 or 512 bytes");
  }
  // Adding a second 512-byte SPD replaces the select devices with equal ones; nothing is lost, as
  // they hold no page state.
  if (Image.size () == 512) {
    Attach (0x36, std::make_shared<SpdPageSelect> (*this, 0));
    Attach (0x37, std::make_shared<SpdPageSelect> (*this, 1));
  }
  Attach (Address7, std::make_shared<SpdEeprom> (*this, std::move (Image)));
}

SmbusDevice *
SmbusModel::Find (uint8_t Address7)
{
  auto  It = mDevices.find (Address7 & 0x7F);
  return It == mDevices.end () ? nullptr : It->second.get ();
}

// Latches a device's notification: address 0x2C appears as 0x58 in NOTIFY_DADDR. The status bit is
// set last, and a second notification overwrites the data of the first.
void
SmbusModel::RaiseHostNotify (uint8_t Address7, uint16_t Data)
{
  mRegs.Set (kNotifyDaddr, 1, (uint64_t)(Address7 << 1));
  mRegs.Set (kNotifyDlow, 1, Data & 0xFF);
  mRegs.Set (kNotifyDhigh, 1, Data >> 8);
  mRegs.Set (kSlvSts, 1, mRegs.Get (kSlvSts, 1) | 1);
}

// Runs the transaction the registers describe; its status appears when the bytes have been clocked.
void
SmbusModel::Start ()
{
  uint8_t      Control  = (uint8_t)mRegs.Get (kHstCnt, 1);
  uint8_t      Protocol = (Control >> 2) & 7;
  uint8_t      Slave    = (uint8_t)mRegs.Get (kXmitSlva, 1);
  uint8_t      Command  = (uint8_t)mRegs.Get (kHstCmd, 1);
  bool         Read     = (Slave & 1) != 0;
  bool         E32b     = (mRegs.Get (kAuxCtl, 1) & 0x02) != 0;
  bool         Pec      = (mRegs.Get (kAuxCtl, 1) & 0x01) != 0;
  SmbusDevice  *Device  = Find (Slave >> 1);
  bool         Ack      = Device != nullptr;
  size_t       Bytes    = 1;

  // Leftovers of the previous transaction must go, or CheckDone would publish them with this one.
  mI2c = false;
  mPending.clear ();
  mHasPendingBlock = false;
  // An injected bus error comes before the device lookup result: the device is not called, and
  // each transaction uses up one error.
  if (mBusErrors > 0) {
    mBusErrors--;
    mResultStatus = kBusErr;
    Ack           = false;
  } else if (Device != nullptr) {
    uint8_t   Value = 0;
    uint16_t  Word  = 0;
    switch (Protocol) {
      case 0:
        Ack = Device->Quick (Read);
        break;
      case 1:
        Ack = Read ? Device->ReceiveByte (Value) : Device->SendByte (Command);
        if (Read) Result (kHstD0, Value);
        Bytes = 2;
        break;
      case 2:
        Ack = Read ? Device->ReadByte (Command, Value) : Device->WriteByte (Command, (uint8_t)mRegs.Get (kHstD0, 1));
        if (Read) Result (kHstD0, Value);
        Bytes = 3;
        break;
      case 3:
        // The shift binds tighter than the OR, so D0 = 0x34 and D1 = 0x12 send 0x1234, low byte
        // first in the registers.
        Ack = Read ? Device->ReadWord (Command, Word)
                   : Device->WriteWord (Command, (uint16_t)(mRegs.Get (kHstD0, 1) | mRegs.Get (kHstD1, 1) << 8));
        if (Read) {
          Result (kHstD0, Word & 0xFF);
          Result (kHstD1, Word >> 8);
        }
        Bytes = 4;
        break;
      case 4:
        Ack = Device->ProcessCall (Command, (uint16_t)(mRegs.Get (kHstD0, 1) | mRegs.Get (kHstD1, 1) << 8), Word);
        Result (kHstD0, Word & 0xFF);
        Result (kHstD1, Word >> 8);
        Bytes = 6;
        break;
      case 5:
      case 7: {
        if (!E32b) {
          throw UnmodelledAccess ("SMBus block transfer without the 32-byte buffer (AUX_CTL bit 1) is not modelled");
        }
        // HST_D0 gives the byte count, capped at what the buffer holds so that the copy cannot run
        // past its end.
        std::vector<uint8_t>  Out (mBlock.begin (), mBlock.begin () + std::min<size_t> (mBlock.size (),
                                                                                            mRegs.Get (kHstD0, 1)));
        std::vector<uint8_t>  In;
        if (Protocol == 7) {
          Ack = Device->BlockProcessCall (Command, Out, In);
        } else if (Read) {
          Ack = Device->BlockRead (Command, In);
        } else {
          Ack = Device->BlockWrite (Command, Out);
        }
        if ((Protocol == 7) || Read) {
          Result (kHstD0, In.size () & 0xFF);
          // Kept apart from the buffer until completion, so software cannot see the answer early.
          mPendingBlock    = In;
          mHasPendingBlock = true;
        }
        Bytes = 3 + Out.size () + In.size ();
        break;
      }
      case 6: {
        // I2C read: the offset is in data 1; bytes come one at a time with byte-done.
        Ack = Device->I2cRead ((uint8_t)mRegs.Get (kHstD1, 1), 256, mI2cData);
        // A refused read leaves I2C mode off, so it completes through the ordinary path with a
        // device error.
        mI2c      = Ack;
        mI2cIndex = 0;
        mI2cLast  = (Control & 0x20) != 0;
        Bytes     = 4;
        break;
      }
    }
    if (Ack && Pec && Device->PecError ()) {
      mRegs.Set (kAuxSts, 1, mRegs.Get (kAuxSts, 1) | 1);
      Ack = false;
    }
    mResultStatus = Ack ? (mI2c ? kByteDone : kIntr) : kDevErr;
  } else {
    mResultStatus = kDevErr;
  }
  // Logged at the start with the device's answer, so a transaction killed later still appears.
  mLog.push_back ({ Slave, Command, Protocol, Ack, HostMachine ().NowNs () });
  mBusy   = true;
  // A byte-data transfer counts 3 bytes and so stays busy for 270 µs; the first I2C byte takes 4
  // byte times, or 360 µs.
  mDoneAt = HostMachine ().NowNs () + Bytes * kByteNs;
  mRegs.Set (kHstSts, 1, mRegs.Get (kHstSts, 1) | kBusy);
}

void
SmbusModel::Result (uint32_t Offset, uint8_t Value)
{
  mPending.push_back ({ Offset, Value });
}

// Guards registers that belong to the running transaction. CheckDone goes first, so one whose time
// has passed does not count as busy merely because software never polled.
void
SmbusModel::FailIfBusy (uint32_t Offset)
{
  CheckDone ();
  // Tests the status bit rather than mBusy, because between I2C bytes mBusy is clear while the
  // host still reports busy.
  if (mRegs.Get (kHstSts, 1) & kBusy) {
    throw UnmodelledAccess (mRegs.Name () + ": write to " + mRegs.RegisterName (Offset) +
                            " while a transaction is busy (HST_STS bit 0)");
  }
}

// Publishes the outcome once the simulated clock reaches mDoneAt. Calling it early, or again after
// completion, changes nothing.
void
SmbusModel::CheckDone ()
{
  if (!mBusy || (HostMachine ().NowNs () < mDoneAt)) {
    return;
  }
  mBusy = false;
  uint8_t  Status = (uint8_t)mRegs.Get (kHstSts, 1);
  if (mI2c) {
    // The next I2C byte has arrived; the host stays busy until the last one.
    mRegs.Set (kHostBlockDb, 1, mI2cIndex < mI2cData.size () ? mI2cData[mI2cIndex] : 0xFF);
    Status |= kByteDone;
    if (mI2cLast) {
      mI2c   = false;
      Status = (uint8_t)((Status & ~kBusy) | kIntr);
    } else {
      // More bytes are to come, so the host remains busy while it waits for software to clear
      // byte-done.
      Status |= kBusy;
    }
  } else {
    // Only now do the data registers and the block buffer hold what the device answered.
    for (auto &[Offset, Value] : mPending) {
      mRegs.Set (Offset, 1, Value);
    }
    mPending.clear ();
    if (mHasPendingBlock) {
      mBlock           = mPendingBlock;
      mHasPendingBlock = false;
    }
    // Rewinds the buffer so that software reads the answer from its first byte.
    mBlockIndex = 0;
    // Busy drops and the result bit appears in one step, so a poller never finds the host idle
    // without an outcome.
    Status = (uint8_t)((Status & ~kBusy) | mResultStatus);
  }
  mRegs.Set (kHstSts, 1, Status);
}

// Clearing byte-done asks for the next byte; last-byte set at that moment makes it the final one.
void
SmbusModel::NextI2cByte ()
{
  mI2cIndex++;
  mI2cLast = (mRegs.Get (kHstCnt, 1) & 0x20) != 0;
  // Rearms CheckDone for one more byte time, 90 µs. The busy bit in HST_STS is still set from the
  // previous byte.
  mBusy    = true;
  mDoneAt  = HostMachine ().NowNs () + kByteNs;
}

}  // namespace QzHost
