/** @file  Register files: byte storage with reset values, read-only and write-1-to-clear masks,
           power wells, hooks and self-clearing busy bits that complete on the virtual clock. **/
#include "HostMachine.h"

#include <cstdio>

namespace QzHost {

namespace {

// Models a block of hardware registers as parallel per-byte arrays for value, reset value, masks
// and power well, with maps that lay registers, plain storage and hooks over the same offsets.
// Setup calls describe the block first; they return the file, so they can be chained. CPU traffic
// then goes through Read and Write, which check the access, finish operations that are due, and
// run hooks around the byte store. Get and Set reach the bytes directly, so hooks and completions
// can use them without those checks.
std::string Hex (uint64_t Value)
{
  char  Text[24];
  snprintf (Text, sizeof (Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

bool ValidWidth (uint32_t Width)
{
  return Width == 1 || Width == 2 || Width == 4 || Width == 8;
}

uint64_t WidthMask (uint32_t Width)
{
  // Shifting a 64-bit value by 64 is undefined, so width 8 is answered apart. Width 2 gives (1 <<
  // 16) - 1 = 0xFFFF.
  return Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1);
}

}  // namespace

// Size is in bytes. Until Define says otherwise, a byte resets to 0, has no masks and sits in the
// core well.
RegisterFile::RegisterFile (std::string Name, uint32_t Size)
  : mName (std::move (Name)), mValue (Size, 0), mReset (Size, 0), mReadOnly (Size, 0), mW1c (Size, 0),
    mWell (Size, (uint8_t)Well::Core), mDefined (Size, false)
{
}

namespace {

std::string WidthList (uint32_t Widths)
{
  std::string  Text;
  for (uint32_t Width : { 1u, 2u, 4u, 8u }) {
    // A width in bytes is also its own bit in the set, so Widths = 3 holds 1 and 2 and prints as
    // 8/16-bit.
    if (Widths & Width) {
      Text += (Text.empty () ? "" : "/") + std::to_string (8 * Width);
    }
  }
  return Text + "-bit";
}

}  // namespace

void
RegisterFile::CheckRange (uint32_t Offset, uint32_t Width, const char *What) const
{
  // The sum is made in 64 bits: offset 0xFFFFFFFF with width 4 would wrap to 3 in 32 bits and
  // pass. CheckAccess relies on width 0 being refused here before it divides by the width.
  if (!ValidWidth (Width) || (uint64_t)Offset + Width > mValue.size ()) {
    throw UnmodelledAccess (mName + ": " + What + " of " + std::to_string (Width) + " bytes at offset " +
                            Hex (Offset) + " is outside the " + std::to_string (mValue.size ()) + "-byte register file");
  }
}

const RegisterFile::Register *
RegisterFile::FindRegister (uint32_t Offset, uint32_t *Start) const
{
  // upper_bound finds the first register that starts beyond Offset, so the one before it is the
  // sole candidate. This holds because Define removes whatever a new register overlaps. *Start is
  // written only on success.
  auto  It = mRegisters.upper_bound (Offset);
  if (It == mRegisters.begin ()) {
    return nullptr;
  }
  --It;
  if (Offset >= It->first + It->second.Width) {
    return nullptr;
  }
  *Start = It->first;
  return &It->second;
}

const RegisterFile::StorageRange *
RegisterFile::FindStorage (uint32_t Offset) const
{
  auto  It = mStorage.upper_bound (Offset);
  if (It == mStorage.begin ()) {
    return nullptr;
  }
  --It;
  // It->first is at most Offset here, so the subtraction cannot wrap.
  return (Offset - It->first < It->second.Size) ? &It->second : nullptr;
}

std::string
RegisterFile::RegisterName (uint32_t Offset) const
{
  uint32_t        Start;
  const Register  *Reg = FindRegister (Offset, &Start);
  if ((Reg == nullptr) || Reg->Label.empty ()) {
    return Hex (Reg ? Start : Offset);
  }
  return Reg->Label + " (" + Hex (Start) + ")";
}

// Silicon decodes what it implements, at the widths it implements, naturally aligned.
void
RegisterFile::CheckAccess (uint32_t Offset, uint32_t Width, const char *What) const
{
  CheckRange (Offset, Width, What);
  auto  Access = [&] { return mName + ": " + std::to_string (8 * Width) + "-bit " + What + " at offset " + Hex (Offset); };
  if ((Offset % Width) != 0) {
    throw UnmodelledAccess (Access () + " is misaligned");
  }
  // A register is looked up before a storage range, so its own widths win where the two overlap.
  // One that accepts the width is skipped whole; an access that runs past it goes on with the byte
  // behind it.
  for (uint32_t Byte = Offset; Byte < Offset + Width;) {
    uint32_t        Start;
    const Register  *Reg = FindRegister (Byte, &Start);
    if (Reg != nullptr) {
      if ((Reg->Widths & Width) == 0) {
        throw UnmodelledAccess (Access () + " touches " + RegisterName (Start) + ", which takes " +
                                WidthList (Reg->Widths) + " accesses only");
      }
      Byte = Start + Reg->Width;
      continue;
    }
    const StorageRange  *Range = FindStorage (Byte);
    if (Range != nullptr) {
      if ((Range->Widths & Width) == 0) {
        throw UnmodelledAccess (Access () + " reaches a storage range that takes " + WidthList (Range->Widths) +
                                " accesses only");
      }
      Byte++;
      continue;
    }
    if (mStrict) {
      throw UnmodelledAccess (Access () + " reaches undefined offset " + Hex (Byte) + ": no register is modelled there");
    }
    Byte++;
  }
}

RegisterFile &
RegisterFile::Define (uint32_t Offset, uint32_t Width, uint64_t ResetValue, uint64_t ReadOnlyMask, uint64_t W1cMask,
                      Well PowerWell, uint32_t Widths)
{
  if (!ValidWidth (Width) || (uint64_t)Offset + Width > mValue.size () || ((Widths & ~kAnyWidth) != 0)) {
    throw std::logic_error (mName + ": register at " + Hex (Offset) + " does not fit");
  }
  // A register defined over old ones replaces them (and keeps a label given to the same offset).
  std::string  Label;
  // A register is at most 8 bytes wide, so none that starts more than 7 bytes before Offset can
  // reach it. For Offset 0x10 the scan starts at 0x9, where 8 bytes would end exactly on 0x10.
  for (auto It = mRegisters.lower_bound (Offset >= 7 ? Offset - 7 : 0); (It != mRegisters.end ()) && (It->first < Offset + Width);) {
    if (Offset < It->first + It->second.Width) {
      if (It->first == Offset) {
        Label = It->second.Label;
      }
      It = mRegisters.erase (It);
    } else {
      ++It;
    }
  }
  // Widths of 0 means that the register takes just its full width.
  mRegisters[Offset] = Register { Width, Widths ? Widths : Width, Label };
  // Values and masks are split little-endian: a W1cMask of 0xF000 puts 0xF0 in the second byte and
  // 0 in the others. The value takes the reset value at once, so a new register needs no Reset
  // first.
  for (uint32_t Index = 0; Index < Width; Index++) {
    mReset[Offset + Index]    = (uint8_t)(ResetValue >> (8 * Index));
    mValue[Offset + Index]    = mReset[Offset + Index];
    mReadOnly[Offset + Index] = (uint8_t)(ReadOnlyMask >> (8 * Index));
    mW1c[Offset + Index]      = (uint8_t)(W1cMask >> (8 * Index));
    mWell[Offset + Index]     = (uint8_t)PowerWell;
    mDefined[Offset + Index]  = true;
  }
  return *this;
}

// Marks a plain byte range for accesses of the given widths. Contents, masks, reset values and
// wells stay as they are, and a register may lie inside the range, but two ranges must not
// overlap.
RegisterFile &
RegisterFile::Storage (uint32_t Offset, uint32_t Size, uint32_t Widths)
{
  if ((Size == 0) || ((uint64_t)Offset + Size > mValue.size ()) || ((Widths & ~kAnyWidth) != 0) || (Widths == 0)) {
    throw std::logic_error (mName + ": storage at " + Hex (Offset) + " does not fit");
  }
  for (auto &[Start, Range] : mStorage) {
    if ((Start < Offset + Size) && (Offset < Start + Range.Size)) {
      throw std::logic_error (mName + ": storage at " + Hex (Offset) + " overlaps storage at " + Hex (Start));
    }
  }
  mStorage[Offset] = StorageRange { Size, Widths };
  for (uint32_t Index = 0; Index < Size; Index++) {
    mDefined[Offset + Index] = true;
  }
  return *this;
}

RegisterFile &
RegisterFile::Label (uint32_t Offset, std::string Name)
{
  auto  It = mRegisters.find (Offset);
  if (It == mRegisters.end ()) {
    throw std::logic_error (mName + ": no register at " + Hex (Offset) + " to name " + Name);
  }
  It->second.Label = std::move (Name);
  return *this;
}

// The read and write hooks of one offset share an entry, and the larger width given applies to
// both. A second hook of the same kind replaces the first.
RegisterFile &
RegisterFile::OnRead (uint32_t Offset, uint32_t Width, ReadHook Hook)
{
  CheckRange (Offset, Width, "hook");
  auto  &Entry = mHooks[Offset];
  Entry.Width  = std::max (Entry.Width, Width);
  Entry.OnRead = std::move (Hook);
  return *this;
}

RegisterFile &
RegisterFile::OnWrite (uint32_t Offset, uint32_t Width, WriteHook Hook)
{
  CheckRange (Offset, Width, "hook");
  auto  &Entry  = mHooks[Offset];
  Entry.Width   = std::max (Entry.Width, Width);
  Entry.OnWrite = std::move (Hook);
  return *this;
}

RegisterFile &
RegisterFile::AddBusy (BusyOperation Operation)
{
  CheckRange (Operation.TriggerOffset, Operation.TriggerWidth, "busy trigger");
  CheckRange (Operation.StatusOffset, Operation.StatusWidth, "busy status");
  uint32_t  Start;
  // Registers that the rule needs and nobody defined are created with reset value 0. When trigger
  // and status share an offset, the Define here already satisfies the second lookup.
  if (FindRegister (Operation.TriggerOffset, &Start) == nullptr) {
    Define (Operation.TriggerOffset, Operation.TriggerWidth, 0);
  }
  if (FindRegister (Operation.StatusOffset, &Start) == nullptr) {
    Define (Operation.StatusOffset, Operation.StatusWidth, 0);
  }
  if (Operation.Name.empty ()) {
    Operation.Name = "operation at " + Hex (Operation.StatusOffset);
  }
  mOperations.push_back ({ std::move (Operation), 0, false });
  return *this;
}

// Sets up an operation whose trigger and status are the same register: writing a BusyMask bit
// starts it, busy reads as 1 for DelayNs, then it clears and the DoneMask bits set.
RegisterFile &
RegisterFile::SelfClearing (uint32_t Offset, uint32_t Width, uint64_t BusyMask, uint64_t DelayNs, uint64_t DoneMask)
{
  BusyOperation  Operation;
  Operation.Name          = "operation of " + RegisterName (Offset);
  Operation.TriggerOffset = Offset;
  Operation.TriggerWidth  = Width;
  Operation.TriggerMask   = BusyMask;
  Operation.StatusOffset  = Offset;
  Operation.StatusWidth   = Width;
  Operation.BusyMask      = BusyMask;
  Operation.DoneMask      = DoneMask;
  Operation.DelayNs       = DelayNs;
  return AddBusy (std::move (Operation));
}

// Judges by the clock without finishing anything, so an operation that is due counts as not busy
// even before its completion has run. In a stuck file a pending one stays busy whatever the time.
bool
RegisterFile::Busy (uint32_t StatusOffset) const
{
  uint64_t  Now = HostMachine ().NowNs ();
  for (const Operation &Op : mOperations) {
    if ((Op.Rule.StatusOffset == StatusOffset) && Op.Pending && (mStuck || (Now < Op.DueNs))) {
      return true;
    }
  }
  return false;
}

bool
RegisterFile::IsDefined (uint32_t Offset) const
{
  return Offset < mDefined.size () && mDefined[Offset];
}

// Assembles the bytes little-endian, so 86 80 1F 59 gives 0x591F8086. It runs no hooks or
// completions and logs nothing.
uint64_t
RegisterFile::Get (uint32_t Offset, uint32_t Width) const
{
  if (!ValidWidth (Width) || (uint64_t)Offset + Width > mValue.size ()) {
    throw std::logic_error (mName + ": Get outside the file at " + Hex (Offset));
  }
  uint64_t  Value = 0;
  for (uint32_t Index = 0; Index < Width; Index++) {
    Value |= (uint64_t)mValue[Offset + Index] << (8 * Index);
  }
  return Value;
}

// Stores past the read-only and write-1-to-clear masks, which is how a model changes bits that the
// CPU cannot.
void
RegisterFile::Set (uint32_t Offset, uint32_t Width, uint64_t Value)
{
  if (!ValidWidth (Width) || (uint64_t)Offset + Width > mValue.size ()) {
    throw std::logic_error (mName + ": Set outside the file at " + Hex (Offset));
  }
  for (uint32_t Index = 0; Index < Width; Index++) {
    mValue[Offset + Index] = (uint8_t)(Value >> (8 * Index));
  }
}

// Operations whose time has come finish before anyone looks at the file: their results appear,
// then busy clears and done sets.
void
RegisterFile::RunCompletions ()
{
  // A completion may itself call Read, Write or Settle, which come back here; the flag stops that
  // nesting. A stuck file leaves its operations pending.
  if (mCompleting || mStuck) {
    return;
  }
  uint64_t  Now = HostMachine ().NowNs ();
  mCompleting = true;
  try {
    for (size_t Index = 0; Index < mOperations.size (); Index++) {
      Operation  &Op = mOperations[Index];
      if (!Op.Pending || (Now < Op.DueNs)) {
        continue;
      }
      // Cleared before the callback, so that CheckNotBusy lets the callback write the operation's
      // own registers.
      Op.Pending = false;
      if (Op.Rule.Complete) {
        Op.Rule.Complete (*this);
      }
      // Looked up again by index because a callback that calls AddBusy may move the vector's
      // elements. The status is read after the callback, so bits it changed outside the two masks
      // survive.
      const BusyOperation  &Rule  = mOperations[Index].Rule;
      uint64_t             Value  = Get (Rule.StatusOffset, Rule.StatusWidth);
      Set (Rule.StatusOffset, Rule.StatusWidth, (Value & ~Rule.BusyMask) | Rule.DoneMask);
    }
  } catch (...) {
    // Without this, a throwing callback would leave the flag set and no later operation would
    // finish.
    mCompleting = false;
    throw;
  }
  mCompleting = false;
}

// Brings the file up to date for code that looks through Get, which runs no completions.
void
RegisterFile::Settle ()
{
  RunCompletions ();
}

// The registers of a running operation belong to it: a CPU write to one is a fault of the code
// that did not wait.
void
RegisterFile::CheckNotBusy (uint32_t Offset, uint32_t Width, uint64_t Value) const
{
  // Write runs completions before it calls this, so Pending means still running or stuck. Reads
  // are not held back.
  for (const Operation &Op : mOperations) {
    if (!Op.Pending) {
      continue;
    }
    std::vector<std::pair<uint32_t, uint32_t>>  Owned = {
      { Op.Rule.TriggerOffset, Op.Rule.TriggerWidth }, { Op.Rule.StatusOffset, Op.Rule.StatusWidth } };
    for (uint32_t Guarded : Op.Rule.Guarded) {
      uint32_t        Start;
      const Register  *Reg = FindRegister (Guarded, &Start);
      Owned.push_back ({ Guarded, Reg ? Reg->Width : 1 });
    }
    for (auto &[At, Size] : Owned) {
      if ((At < Offset + Width) && (Offset < At + Size)) {
        throw UnmodelledAccess (mName + ": " + std::to_string (8 * Width) + "-bit write of " +
                                Hex (Value & WidthMask (Width)) + " to " + RegisterName (At) + " while the " +
                                Op.Rule.Name + " is busy");
      }
    }
  }
}

uint64_t
RegisterFile::Read (uint32_t Offset, uint32_t Width)
{
  CheckAccess (Offset, Width, "read");
  RunCompletions ();
  uint32_t  First = Offset >= 7 ? Offset - 7 : 0;
  for (auto It = mHooks.lower_bound (First); It != mHooks.end () && It->first < Offset + Width; ++It) {
    if (It->first + It->second.Width > Offset && It->second.OnRead) {
      It->second.OnRead (*this, It->first);
    }
  }
  // Fetched after the hooks, so a hook can Set the value that this read returns.
  uint64_t  Value = Get (Offset, Width);
  if (mLogAccesses) {
    mAccessLog.push_back ({ false, Offset, Width, Value, HostMachine ().NowNs () });
  }
  return Value;
}

void
RegisterFile::Write (uint32_t Offset, uint32_t Width, uint64_t Value)
{
  CheckAccess (Offset, Width, "write");
  RunCompletions ();
  // Comes after the completions, so a write at the due time is accepted, and before the store, so
  // a refused write leaves the target register as it was.
  CheckNotBusy (Offset, Width, Value);

  // Registers with write hooks: their value before the write, and the raw bits the CPU wrote.
  struct Touched { uint32_t At; uint32_t Width; uint64_t Old; uint64_t Written; const WriteHook *Hook; };
  std::vector<Touched>  Hooks;
  uint32_t              First = Offset >= 7 ? Offset - 7 : 0;
  for (auto It = mHooks.lower_bound (First); It != mHooks.end () && It->first < Offset + Width; ++It) {
    if (It->first + It->second.Width > Offset && It->second.OnWrite) {
      Hooks.push_back ({ It->first, It->second.Width, Get (It->first, It->second.Width), 0, &It->second.OnWrite });
    }
  }
  for (auto &Hook : Hooks) {
    // Bytes that the access misses keep their old value: with 0x11223344 at 0x10, writing byte
    // 0xAA to 0x11 hands the hook 0x1122AA44. Masked bits appear as the CPU wrote them, not as
    // stored.
    uint64_t  Written = Hook.Old;
    for (uint32_t Index = 0; Index < Width; Index++) {
      uint32_t  Byte = Offset + Index;
      if (Byte >= Hook.At && Byte < Hook.At + Hook.Width) {
        uint32_t  Shift = 8 * (Byte - Hook.At);
        Written = (Written & ~(0xFFull << Shift)) | (((Value >> (8 * Index)) & 0xFF) << Shift);
      }
    }
    Hook.Written = Written;
  }

  for (uint32_t Index = 0; Index < Width; Index++) {
    uint32_t  Byte = Offset + Index;
    uint8_t   In   = (uint8_t)(Value >> (8 * Index));
    uint8_t   Old  = mValue[Byte];
    uint8_t   Ro   = mReadOnly[Byte];
    uint8_t   W1c  = mW1c[Byte] & (uint8_t)~Ro;
    // Read-only bits keep Old, plain bits take In, and write-1-to-clear bits survive where In has
    // 0. With Old 0xF0, In 0x3F and W1c 0xF0, the plain part is 0x0F and the surviving part 0xC0,
    // together 0xCF.
    mValue[Byte] = (uint8_t)((Old & Ro) | (In & ~Ro & ~W1c) | (Old & W1c & ~In));
  }

  // A write that sets a trigger bit starts an operation that completes later.
  uint64_t  Now = HostMachine ().NowNs ();
  for (Operation &Op : mOperations) {
    const BusyOperation  &Rule = Op.Rule;
    // The write must cover the whole trigger field to start anything, which also keeps the
    // subtraction below from wrapping.
    if ((Rule.TriggerOffset < Offset) || (Rule.TriggerOffset + Rule.TriggerWidth > Offset + Width)) {
      continue;
    }
    uint64_t  Written = (Value >> (8 * (Rule.TriggerOffset - Offset))) & WidthMask (Rule.TriggerWidth);
    // Tests the bits the CPU wrote, not the stored ones, so a read-only trigger bit starts the
    // operation too.
    if ((Written & Rule.TriggerMask) == 0) {
      continue;
    }
    uint64_t  Status = Get (Rule.StatusOffset, Rule.StatusWidth);
    Set (Rule.StatusOffset, Rule.StatusWidth, (Status | Rule.BusyMask) & ~Rule.DoneMask);
    // Start finds the status already busy and may return its own delay; 0 falls back to DelayNs.
    uint64_t  Delay = Rule.Start ? Rule.Start (*this) : 0;
    Op.DueNs   = Now + (Delay ? Delay : Rule.DelayNs);
    Op.Pending = true;
  }

  // Logged before the hooks, so a hook that throws still leaves the write on record.
  if (mLogWrites) {
    mWriteLog.push_back ({ Offset, Width, Value & WidthMask (Width), Now });
  }
  if (mLogAccesses) {
    mAccessLog.push_back ({ true, Offset, Width, Value & WidthMask (Width), Now });
  }
  // Hooks come last and find the new contents stored; Old lets them tell which bits changed.
  for (auto &Hook : Hooks) {
    (*Hook.Hook) (*this, Hook.At, Hook.Old, Hook.Written);
  }
}

// The core well returns to its reset values on every kind, the resume well on a global reset
// alone, and other wells keep their contents. Running operations are dropped without calling
// Complete.
void
RegisterFile::Reset (ResetKind Kind)
{
  for (size_t Byte = 0; Byte < mValue.size (); Byte++) {
    Well  W = (Well)mWell[Byte];
    if ((W == Well::Core) || ((W == Well::Resume) && (Kind == ResetKind::Global))) {
      mValue[Byte] = mReset[Byte];
    }
  }
  for (Operation &Op : mOperations) {
    Op.Pending = false;
  }
}

void
RegisterFile::PowerOn ()
{
  Reset (ResetKind::Global);
}

}  // namespace QzHost
