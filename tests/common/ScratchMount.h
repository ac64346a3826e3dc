#pragma once

// A small tmpfs mounted for the life of a test, to run out of disc space for real. Mounting needs
// root; elsewhere ok() is false and why() says so, for the test to skip with that message.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace Varnel::Testing
{
  class ScratchMount
  {
  public:
    ScratchMount(const std::filesystem::path& where, std::size_t bytes) : where_(where)
    {
      if (::geteuid() != 0)
      {
        why_ = "a full disc is simulated with a small tmpfs, which only root can mount";
        return;
      }
      std::filesystem::create_directories(where_);
      const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
      if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      {
        why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
      }
      mounted_ = true;
    }
    ~ScratchMount()
    {
      if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
      std::error_code ignored;
      std::filesystem::remove_all(where_, ignored);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string why_;
  };
}
