#include "channels/port_error.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gateway {
namespace {

// The name of group `gid`, or its number when it has none.
std::string GroupName(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

}  // namespace

std::string DeviceCause(const std::string& path, int error) {
  std::string cause = path + ": " + std::strerror(error);
  // Refused whatever the file's permissions: a service's device policy (its unit's DeviceAllow=
  // list) does this to a kind of device it does not name.
  if (error == EPERM) return cause + "; the service's unit may not allow this kind of device";
  if (error != EACCES) return cause;
  // The commonest set-up mistake: the serial devices belong to a group (dialout on Debian) that
  // the gateway's user was not put in.
  struct stat device {};
  const std::string group =
      ::stat(path.c_str(), &device) == 0 ? GroupName(device.st_gid) : std::string("dialout");
  return cause + "; the user " + UserName(::geteuid()) + " must be in the device's group " + group;
}

}  // namespace gateway
