// Acquisition settings given before a run, such as inclusion lists.
#pragma once

#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/SourceFile.h>

#include <vector>

namespace Varnel
{
  /// Acquisition settings given before a run: the files they came from and the targets (for
  /// instance the m/z values of an inclusion list), each target a set of terms. Terms are meta
  /// values, a vocabulary term under its accession.
  class ScanSettings : public MetaInfoInterface
  {
  public:
    /// The name an instrument configuration refers to these settings by.
    const String& getIdentifier() const { return identifier_; }
    void setIdentifier(const String& identifier) { identifier_ = identifier; }

    const std::vector<SourceFile>& getSourceFiles() const { return source_files_; }
    std::vector<SourceFile>& getSourceFiles() { return source_files_; }

    const std::vector<MetaInfoInterface>& getTargets() const { return targets_; }
    std::vector<MetaInfoInterface>& getTargets() { return targets_; }

    bool operator==(const ScanSettings& rhs) const
    {
      return MetaInfoInterface::operator==(rhs) && identifier_ == rhs.identifier_ &&
             source_files_ == rhs.source_files_ && targets_ == rhs.targets_;
    }
    bool operator!=(const ScanSettings& rhs) const { return !(*this == rhs); }

  private:
    String identifier_;
    std::vector<SourceFile> source_files_;
    std::vector<MetaInfoInterface> targets_;
  };
}
