// NFTP: file transfer inside one ordinary node session. Commands, replies
// and file data share the session's stream; a transfer announces its exact
// byte count ("150 OK N") and the data follows at once, so files move over
// AX.25 and NET/ROM circuits where no second connection can be made.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>
#include <cstdio>

#include "files/dos_path.h"
#include "session/passwd.h"
#include "session/session.h"

// ---- the server (a session of kind NFTS) ----

// Application start of service 36, and the server started in a caller's own
// session by the nftp command: 0, or -2 without memory.
int nftp_service_server(Session* s);

// How a caller sees the file system: the public area under the transfer
// root when not logged in, their own area (and /public) once logged in,
// everything for a logged-in sysop.
struct NftpView {
    const char* root; // the transfer root, absolute and canonical
    const char* user; // empty when nobody is logged in
    bool sysop;       // a logged-in sysop: virtual paths are real
};
constexpr int NFTP_PATH_OK = 0, NFTP_PATH_BAD = -1;
// The real path of a virtual one (canonical, absolute).
bool nftp_real_path(const NftpView& v, const char* vpath, char* out, size_t size);
// Resolves a typed argument against the working directory: the canonical
// virtual path and the real one, or NFTP_PATH_BAD.
int nftp_resolve(const NftpView& v, const char* cwd, const char* arg, char* vpath, size_t vsize,
                 char* rpath, size_t rsize);
// Whether a user may change what lies at a real path: a sysop anything, a
// user what is in their own area.
bool nftp_may_modify(const NftpView& v, const char* rpath);

// ---- the client and the node command ----

// Node command "nftp": this node's own call, alias or address starts the
// server in the caller's session; any other node, the client.
int nftp_cmd(CmdCtx& ctx, int argc, char** argv);
// Node commands "getfile" and "putfile": one transfer with another node's
// NFTP server, then back to the node.
int nftp_cmd_getfile(CmdCtx& ctx, int argc, char** argv);
int nftp_cmd_putfile(CmdCtx& ctx, int argc, char** argv);
