// Robot backups: any file either reads into a backup or says why not; a backup read holds
// servos 0..31 in ascending order, each once, with blocks of digits only, and writes and reads
// back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/chain/backup.h"
#include "core/device/sequences.h"
#include "core/protocol/parameter_block.h"
#include "fuzz_support.h"

using namespace tunedeck;
using tunedeck::fuzz::Scratch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BackupRead read = ReadBackup(Scratch().Write("robot.ini", data, size));
  FUZZ_CHECK(read.backup.has_value() == read.error.empty());
  if (!read.backup) {
    return 0;
  }
  const RobotBackup& backup = *read.backup;
  FUZZ_CHECK(!backup.servos.empty());
  for (std::size_t i = 0; i < backup.servos.size(); ++i) {
    const BackupServo& servo = backup.servos[i];
    FUZZ_CHECK(servo.id >= 0 && servo.id <= 31);
    FUZZ_CHECK(i == 0 || backup.servos[i - 1].id < servo.id);
    FUZZ_CHECK(backup.Find(servo.id) == &servo);
    for (const std::uint8_t byte : servo.block) {
      FUZZ_CHECK(byte <= 0x0F);
    }
    FUZZ_CHECK(!FirstNonDigitByte(servo.block));
  }

  const std::string out = Scratch().Path() + "/written.ini";
  FUZZ_CHECK(WriteBackup(out, backup).empty());
  FUZZ_CHECK(IsRobotBackup(out));
  const BackupRead back = ReadBackup(out);
  FUZZ_CHECK(back.error.empty());
  FUZZ_CHECK(back.backup == backup);
  return 0;
}
