#pragma once
// The command and request objects that a value can point to. Their classes
// belong to the command and storage I/O layers; here they are only named, so
// that values can carry their addresses.

class BmicCommand;
class ScsiCommand;

namespace Interface::SysMod::Command {
class ATARequest;
class SCSIRequest;
}  // namespace Interface::SysMod::Command
