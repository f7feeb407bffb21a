// The machine identifier: disk serial, network address and firmware text,
// joined by "\". Each part is empty when it cannot be read; the separators are
// always there. Nothing here needs more rights than a user has: a source the
// user may not read gives an empty part.
//
// Sources, under a root folder (the system's "/", or a fake tree in tests):
// - disk serial: the first physical disk in /sys/block (one with a device,
//   names in order): its device/serial, else the serial of its ATA IDENTIFY
//   data through SG_IO on /dev/NAME, else udev's ID_SERIAL_SHORT in
//   /run/udev/data/bMAJOR:MINOR;
// - network address: the last adapter in /sys/class/net by interface index,
//   loopback left out, in upper-case hexadecimal without separators;
// - firmware text: /sys/class/dmi/id/bios_version filtered to blank..'z',
//   one blank, and bios_date.
#pragma once

#include <cstdint>
#include <string>

std::string GetLocalHardId(const std::string& root = "/");

std::string DiskSerial(const std::string& root);
std::string NetworkAddress(const std::string& root);
std::string FirmwareText(const std::string& root);

// The serial number of 512 bytes of ATA IDENTIFY data: words 10 to 19 with
// the bytes of each word swapped, up to the first zero, blanks trimmed.
std::string IdentifySerial(const uint8_t* identify);
