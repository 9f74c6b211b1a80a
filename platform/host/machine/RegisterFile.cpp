/** @file  Register files: byte storage with reset values, read-only and write-1-to-clear masks,
           power wells, hooks and self-clearing busy bits that complete on the virtual clock. **/
#include "HostMachine.h"

#include <cstdio>

namespace QzHost {

namespace {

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
  return Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1);
}

}  // namespace

RegisterFile::RegisterFile (std::string Name, uint32_t Size)
  : mName (std::move (Name)), mValue (Size, 0), mReset (Size, 0), mReadOnly (Size, 0), mW1c (Size, 0),
    mWell (Size, (uint8_t)Well::Core), mDefined (Size, false)
{
}

void
RegisterFile::CheckRange (uint32_t Offset, uint32_t Width, const char *What) const
{
  if (!ValidWidth (Width) || (uint64_t)Offset + Width > mValue.size ()) {
    throw UnmodelledAccess (mName + ": " + What + " of " + std::to_string (Width) + " bytes at offset " +
                            Hex (Offset) + " is outside the " + std::to_string (mValue.size ()) + "-byte register file");
  }
  if (mStrict) {
    for (uint32_t Index = 0; Index < Width; Index++) {
      if (!mDefined[Offset + Index]) {
        throw UnmodelledAccess (mName + ": " + What + " of " + std::to_string (Width) + " bytes at offset " +
                                Hex (Offset) + " reaches an unmodelled register");
      }
    }
  }
}

RegisterFile &
RegisterFile::Define (uint32_t Offset, uint32_t Width, uint64_t ResetValue, uint64_t ReadOnlyMask, uint64_t W1cMask,
                      Well PowerWell)
{
  if (!ValidWidth (Width) || (uint64_t)Offset + Width > mValue.size ()) {
    throw std::logic_error (mName + ": register at " + Hex (Offset) + " does not fit");
  }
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
RegisterFile::SelfClearing (uint32_t Offset, uint32_t Width, uint64_t BusyMask, uint64_t DelayNs, uint64_t DoneMask)
{
  CheckRange (Offset, Width, "self-clearing register");
  mCompletions[Offset] = Completion { Width, BusyMask, DoneMask, DelayNs, 0, false };
  return *this;
}

bool
RegisterFile::IsDefined (uint32_t Offset) const
{
  return Offset < mDefined.size () && mDefined[Offset];
}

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

// Completions whose time has come finish before anyone looks at the register.
void
RegisterFile::RunCompletions (uint32_t Offset, uint32_t Width)
{
  uint64_t  Now = HostMachine ().NowNs ();

  for (auto &[At, Entry] : mCompletions) {
    bool  Overlaps = At < Offset + Width && At + Entry.Width > Offset;
    if (!Overlaps || !Entry.Pending || mStuck || Now < Entry.DueNs) {
      continue;
    }
    uint64_t  Value = Get (At, Entry.Width);
    Set (At, Entry.Width, (Value & ~Entry.BusyMask) | Entry.DoneMask);
    Entry.Pending = false;
  }
}

uint64_t
RegisterFile::Read (uint32_t Offset, uint32_t Width)
{
  CheckRange (Offset, Width, "read");
  RunCompletions (Offset, Width);
  uint32_t  First = Offset >= 7 ? Offset - 7 : 0;
  for (auto It = mHooks.lower_bound (First); It != mHooks.end () && It->first < Offset + Width; ++It) {
    if (It->first + It->second.Width > Offset && It->second.OnRead) {
      It->second.OnRead (*this, It->first);
    }
  }
  return Get (Offset, Width);
}

void
RegisterFile::Write (uint32_t Offset, uint32_t Width, uint64_t Value)
{
  CheckRange (Offset, Width, "write");
  RunCompletions (Offset, Width);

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
    mValue[Byte] = (uint8_t)((Old & Ro) | (In & ~Ro & ~W1c) | (Old & W1c & ~In));
  }

  // A write that sets a busy bit starts an operation that completes later.
  uint64_t  Now = HostMachine ().NowNs ();
  for (auto &[At, Entry] : mCompletions) {
    if (At < Offset || At + Entry.Width > Offset + Width) {
      continue;
    }
    uint64_t  Written = (Value >> (8 * (At - Offset))) & WidthMask (Entry.Width);
    if ((Written & Entry.BusyMask) != 0) {
      uint64_t  Current = Get (At, Entry.Width);
      Set (At, Entry.Width, (Current | Entry.BusyMask) & ~Entry.DoneMask);
      Entry.DueNs   = Now + Entry.DelayNs;
      Entry.Pending = true;
    }
  }

  if (mLogWrites) {
    mWriteLog.push_back ({ Offset, Width, Value & WidthMask (Width), Now });
  }
  for (auto &Hook : Hooks) {
    (*Hook.Hook) (*this, Hook.At, Hook.Old, Hook.Written);
  }
}

void
RegisterFile::Reset (ResetKind Kind)
{
  for (size_t Byte = 0; Byte < mValue.size (); Byte++) {
    Well  W = (Well)mWell[Byte];
    if ((W == Well::Core) || ((W == Well::Resume) && (Kind == ResetKind::Global))) {
      mValue[Byte] = mReset[Byte];
    }
  }
  for (auto &[At, Entry] : mCompletions) {
    Entry.Pending = false;
  }
}

void
RegisterFile::PowerOn ()
{
  Reset (ResetKind::Global);
}

}  // namespace QzHost
