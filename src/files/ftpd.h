// The FTP server: a session of service 17 that logs a user in against the
// node's password files, keeps users inside their own area under the file
// transfer root (sysops see the whole file system) and moves files and
// listings over data connections to the client's own address only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/transport.h"
#include "files/dos_path.h"
#include "files/files_quota.h"
#include "session/passwd.h"
#include "session/session.h"

// The FTP service (SV_FTPS): its start (KD_FTP, or KD_CLOS without
// memory), and the install that registers it (with its poll and close), NFTP
// and the FTP proxy.
int ftpd_service(Session* s, int service, const StreamStatus* st);
void ftpd_install();

// How a session sees the file system: real paths are root followed by the
// virtual path (root empty: virtual paths are real, a sysop's view); a
// view with a home keeps every path inside it.
struct FtpdView {
    const char* root;
    const char* cwd;
    const char* home;   // virtual, canonical; empty or null: no confinement
    const char* folder; // the real folder of home, whose name may differ from
                        // home's in case; empty or null: root and home
};
constexpr int FTPD_PATH_OK = 0, FTPD_PATH_LONG = -1, FTPD_PATH_DENIED = -2, FTPD_PATH_DRIVE = -3;
// Resolves a typed argument (empty: the working directory): the canonical
// virtual path and the real one.
int ftpd_resolve(const FtpdView& v, const char* arg, char* vpath, size_t vsize, char* rpath,
                 size_t rsize);

// Transfer states.
enum FtpdState {
    FTPD_BAN = 0,
    FTPD_IDLE = 1,
    FTPD_RNTO = 2,
    FTPD_WAIT_SEND = 3,
    FTPD_WAIT_RECV = 4,
    FTPD_SEND = 5,
    FTPD_RECV = 6,
    FTPD_SENT = 7
};
// Flags.
constexpr uint8_t FTPD_F_QUIT = 1, FTPD_F_TRUSTED = 2, FTPD_F_PASSIVE = 4, FTPD_F_BAN = 8,
                  FTPD_F_SYSOP = 16;
// Bytes read from a file at a time (an ASCII block may double).
constexpr int FTPD_BLOCK = 32768;
constexpr int FTPD_USER_MAX = 8;

struct FtpdSession {
    Session* session;
    char user[FTPD_USER_MAX + 1];
    char root[DOS_PATH_SIZE]; // real folder a user sees as "/"; empty for a sysop
    char home[DOS_PATH_SIZE]; // a user's own area, virtual
    char folder[DOS_PATH_SIZE + FTPD_USER_MAX + 2]; // real folder of home
    char cwd[DOS_PATH_SIZE];  // virtual working directory
    bool logged_in;
    ChallengeStore challenge;
    char target[DOS_PATH_SIZE];    // RNFR's file or STOR's final name (real)
    char temp[DOS_PATH_SIZE + 16]; // the upload being received (real)
    FILE* file;
    uint64_t rest;
    uint64_t skip; // restart bytes of an ASCII download still to drop
    bool ascii;
    bool cr_held; // ASCII upload: a CR whose LF may follow
    uint8_t state;
    uint8_t flags;
    uint32_t client_addr;
    uint32_t data_addr;
    uint16_t data_port;
    Stream data;
    uint32_t wait_since_ms; // a transfer waits for its data connection since
    uint8_t block[FTPD_BLOCK * 2]; // a download's next block; an upload's input
    int block_len, block_pos;
    // A binary download on a host connection goes from the file to the
    // socket: the next byte to send; -1 while the node copies it.
    int64_t direct_at;
    int failed_passwords;
    // The upload being received: what the user's quota still allows,
    // bytes taken so far, and up to where the disk was last found to have
    // room beside its reserve.
    FilesAllowance quota;
    uint64_t received, room_until;
};
