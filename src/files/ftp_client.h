// The FTP client: the node command "ftp" turns the user's session into an
// interactive client (prompt "FTP> ") of any FTP server reached over the
// host's sockets. One exchange with the server is awaited at a time; the
// poll runs the awaited step, the data pump of a transfer, the script and
// the user's lines in turn.
#pragma once
#include <cstdint>
#include "base/command.h"
#include <cstdio>
#include <ctime>

#include "base/mbuf.h"
#include "files/dos_path.h"
#include "session/session.h"

// Node command "ftp".
int ftp_cmd_ftp(CmdCtx& ctx, int argc, char** argv);

struct FtpClientSession;
using FtpStep = void (*)(FtpClientSession* c);
using FtpReplyStep = void (*)(FtpClientSession* c, int code, const char* text);
using FtpInputStep = void (*)(FtpClientSession* c, const char* line);

// Server features.
constexpr uint8_t FTPF_MDTM = 1, FTPF_SIZE = 2, FTPF_MFMT = 4, FTPF_REST = 8, FTPF_ALL = 15;
// Connection states.
enum {
    FTPC_CLOSED = 0,
    FTPC_CONNECTING = 1,
    FTPC_CONNECTED = 2,
    FTPC_READY = 3,
    FTPC_RESOLVING = 4
};
// Multiple transfers.
enum { FTPM_NONE = 0, FTPM_GET = 1, FTPM_PUT = 2, FTPM_DELETE = 3 };
constexpr int FTPC_HOST_MAX = 240;
constexpr int FTPC_LINE_MAX = 256;
constexpr int FTPC_LOGIN_MAX = 63;
constexpr int FTPC_PATH_SIZE = 261;

struct FtpClientSession {
    Session* session;
    char host[FTPC_HOST_MAX + 1];
    uint32_t server_addr;
    uint16_t port;
    uint16_t pasv_port;
    uint8_t state;
    Stream ctrl;
    Stream data;
    // The reply being read: the line, its reader position, the code of a
    // multi-line reply that is open (0 none) and whether the line just read
    // was cut (its remainder is text).
    char reply[FTPC_LINE_MAX + 1];
    int32_t reply_pos;
    int multi_code;
    bool cut;
    int last_code;
    char user[FTPC_LOGIN_MAX + 1], password[FTPC_LOGIN_MAX + 1], account[FTPC_LOGIN_MAX + 1];
    char local_dir[FTPC_PATH_SIZE];
    char local_path[FTPC_PATH_SIZE];
    char remote_name[FTPC_PATH_SIZE];
    char pending[352];
    FtpReplyStep pending_cont;
    FtpStep wait;       // what the poll runs while something is awaited
    FtpReplyStep cont;  // the final reply's handler
    FtpStep pump;       // the data pump of a transfer
    FtpInputStep input; // the next user line answers a question
    uint8_t features;
    uint8_t mdtm_purpose; // 0 none, 1 part of a download, 2 NEWER
    long long remote_size;
    time_t file_time;
    // Options.
    int verbose;
    bool hash, bar, passive, sendport, keepalive, prompting, runique, sunique, bell, mcase,
        preserve;
    uint32_t hash_unit;
    int keep_interval;
    int timeout_default, timeout;
    bool ascii;
    bool list_file; // a listing kept in a local file: CRs dropped
    FILE* script;
    FILE* file;
    long long count;     // bytes of the current transfer
    long long bar_marks; // "#" shown on the progress bar
    bool lf_due;         // ASCII upload: the LF of a CR LF is due
    bool aborting;       // ABOR sent: the next failure is its answer
    int final_code;      // a final reply that came before the data ended
    bool uploading;      // the transfer in progress sends
    long long resume_at; // reget: the local file goes on from here
    uint32_t started_ms, last_sent_ms, activity_ms, opened_ms, closing_ms;
    time_t started_s;
    unsigned long files_in, files_out;
    unsigned long long bytes_in, bytes_out;
    // Multiple transfers: the mode, the specifications still to list, the
    // names to do, the names skipped, and the count done.
    uint8_t multi;
    bool listing_names;
    Mbuf* patterns;
    Mbuf* names;
    Mbuf* current; // the name being done
    Mbuf* skipped;
    int multi_done;
    char multi_list[FTPC_PATH_SIZE]; // temporary file of a name list
    bool feat_seen;                  // the FEAT answer is a list: its lines name the features
    bool leaving;                    // bye or quit: the poll ends the client
};

// Node texts the clients print.
constexpr int TXT_NOT_CONNECTED = 91, TXT_CONNECTING = 92, TXT_ATTEMPT_ABORTED = 93,
              TXT_CONNECTION_FAILURE = 95, TXT_CONNECTION_CLOSED = 96, TXT_CONNECT_TIMEOUT = 97,
              TXT_USERNAME_PROMPT = 98;

// What the command and transfer halves share (ftp_client.cpp).
void ftp_send(FtpClientSession* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Waits for the final reply, then runs cont with it.
void ftp_await(FtpClientSession* c, FtpReplyStep cont);
void ftp_prompt(Out* os);
void ftp_disconnect(FtpClientSession* c);
// The time-out of this connection in milliseconds.
uint32_t ftp_timeout_ms(const FtpClientSession* c);
// Reads one reply line: its code, 0 for a line without one, -1 when no
// complete line is there. *final is set for the last line of a reply.
int ftp_read_reply(FtpClientSession* c, bool* final);
// The login dialogue from USER with the stored user name on.
void ftp_login(FtpClientSession* c);
// Opens the connection to a host (open's arguments: host [port]).
void ftp_start_open(FtpClientSession* c, int argc, char** argv);
// Runs one command line of the user or the script.
void ftp_line(FtpClientSession* c, char* line);
// A command line as the log and a console watching the session show it: of
// "USER <name> <password> [account]" only the name. The line itself or out.
const char* ftp_shown_line(const char* line, char* out, size_t size);

// Transfers (ftp_client_xfer.cpp).
int ftp_c_get(FtpClientSession* c, int argc, char** argv);
int ftp_c_put(FtpClientSession* c, int argc, char** argv);
int ftp_c_list(FtpClientSession* c, int argc, char** argv);
int ftp_c_restart(FtpClientSession* c, int argc, char** argv);
int ftp_c_reget(FtpClientSession* c, int argc, char** argv);
int ftp_c_newer(FtpClientSession* c, int argc, char** argv);
int ftp_c_multi(FtpClientSession* c, int argc, char** argv);
int ftp_c_modtime(FtpClientSession* c, int argc, char** argv);
// An abort asked by the user while a pump runs.
void ftp_transfer_abort(FtpClientSession* c);
// Ends a multiple transfer (reset).
void ftp_multi_end(FtpClientSession* c, bool report);
// Frees a transfer's file, data stream and lists.
void ftp_transfer_free(FtpClientSession* c);
