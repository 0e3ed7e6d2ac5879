#pragma once
// A write past the file-size limit (ulimit -f, fsize in limits.conf) ends a process by SIGXFSZ
// by default, whatever it was saving. With the signal ignored such a write fails with EFBIG
// instead, as one on a full disk fails, and takes the same path: the file is not saved, its
// temporary goes, the program goes on. The programs StartProcess starts get the default action
// back, since an ignored signal stays ignored across exec.

namespace port {

// Called once at the start, before anything is written.
void FailWritesPastFileSizeLimit();

}  // namespace port
