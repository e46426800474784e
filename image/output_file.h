// An output file that appears under its name only when it is complete and on
// stable storage.
//
// The data go to a fresh temporary in the same folder, created exclusively
// (an existing file or symbolic link of that name is never opened, let alone
// written through). Commit flushes and syncs the temporary, closes it, renames
// it onto the final name (replacing whatever entry stood there, a symbolic
// link included, without following it) and syncs the folder. A reader, or a
// second writer of the same name, therefore only ever sees a whole file of one
// writer. An object that goes away uncommitted removes its temporary.
//
// A name taken by a named pipe, a device or a socket is refused (EEXIST):
// Create fails before anything is written, and Commit fails (kPlace) should
// such an entry appear meanwhile; the entry is left as it is.
//
// Usage:
//   OutputFile out("rec0007.tif");
//   if (!out.Create()) ...                    // out.error() is the errno value
//   write through out.fd() or out.Stream()
//   if (!out.Commit()) ...                    // out.failure() says which step
//
// A writer that can only open files by name (a library that takes a path)
// writes to temporary() after Create, opening it without O_EXCL (truncating
// is fine: it is empty), and closes its own handle before Commit. The
// descriptor this object keeps is of the same file, so Commit's sync covers
// what was written by name; Commit fails (kWrite, ESTALE) should the
// temporary no longer be the file Create made.
//
// Files that must appear together (the parts of one result) are committed in
// two steps: Finish every one (complete and synced, still under its
// temporary), and only when all are finished, Place every one. Files that
// replace an earlier set (the parts an earlier file refers to) are placed
// with PlaceKeepingEarlier: until DropEarlier, RestoreEarlier puts the
// earlier file back, so that a set whose placing fails part way is undone.
#pragma once

#include <cstdio>
#include <string>

// The step at which an output file failed.
enum class OutputFailure {
  kNone,
  kCreate,  // the temporary could not be created (folder missing, no permission ...)
  kWrite,   // writing, flushing, syncing or closing failed, or the folder could not be synced
  kPlace,   // the temporary could not be renamed onto the final name (a folder in the way ...)
};

class OutputFile {
 public:
  explicit OutputFile(std::string name);
  ~OutputFile();  // removes the temporary unless committed, and an earlier file kept
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary ".<file name>.<pid>.<six random characters>"
  // beside the final name (registered as pending, see
  // pending_temporaries.h), with the permissions a plain fopen would give;
  // fails (EEXIST) when the name is taken by anything but a regular file, a
  // symbolic link or a folder.
  bool Create();

  // The temporary's descriptor, opened for writing; -1 before Create.
  int fd() const { return fd_; }

  // A buffered stream over fd(), made on first use and owned by this object;
  // null when it cannot be made (then error() is set).
  FILE* Stream();

  // Completes the file (see above): Finish, then Place. After a failure the
  // temporary is gone and the final name is untouched, unless only the
  // folder sync failed.
  bool Commit();

  // Flushes, syncs and closes the temporary: the file is complete but not yet
  // under its name. After a failure the temporary is gone.
  bool Finish();

  // Renames a finished temporary onto the name and syncs the folder. After a
  // failure of the rename the temporary is gone and the name untouched.
  bool Place();

  // Place, keeping the file the name held before under a hidden name beside
  // it (a second hard link to it, so that the name never goes missing).
  bool PlaceKeepingEarlier();
  // After PlaceKeepingEarlier: puts the earlier file back under the name, or
  // removes the name when it held none; the file placed is gone. Nothing to
  // do (true) when PlaceKeepingEarlier did not place the file.
  bool RestoreEarlier();
  // After PlaceKeepingEarlier: removes the earlier file kept.
  void DropEarlier();

  // Gives the file up: closes and removes the temporary.
  void Discard();

  // Why the last step failed: the step and its errno value.
  OutputFailure failure() const { return failure_; }
  int error() const { return error_; }

  const std::string& name() const { return name_; }
  const std::string& temporary() const { return temporary_; }

 private:
  bool Fail(OutputFailure failure, int error);
  void CloseQuietly();

  std::string name_;
  std::string temporary_;  // empty when there is none
  int slot_ = -1;  // the temporary's pending slot, -1 when none
  int fd_ = -1;
  bool finished_ = false;  // the temporary is complete and closed
  bool kept_ = false;      // placed by PlaceKeepingEarlier, not yet dropped or restored
  std::string earlier_;    // the earlier file's hidden name; empty when the name held none
  FILE* stream_ = nullptr;
  OutputFailure failure_ = OutputFailure::kNone;
  int error_ = 0;
};

// Syncs a folder, so that the entries renamed into it survive a power cut.
// Returns 0 or the errno value. File systems that cannot sync a folder
// (EINVAL) count as success: there is nothing more to be done there.
int SyncFolder(const std::string& folder);

// The folder part of a file name: "." for a bare name, "/" for "/name".
std::string FolderOf(const std::string& name);
