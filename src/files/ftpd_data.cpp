// The FTP server's transfers: the data connection (to the client's PORT,
// or a passive listener only the client may reach), sending files and
// listings, receiving uploads into a temporary file that replaces the
// target only when complete, and the session's poll.
#include <cstdio>
#include <cstring>

#include "base/mbuf.h"
#include "base/output.h"
#include "base/runtime.h"
#include "base/sockaddr.h"
#include "base/stats.h"
#include "files/files_quota.h"
#include "files/ftpd_internal.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {
// The data connection is a host socket: the file may go to it, and its
// input to the file, without passing through buffers of the node.
bool host_data(const FtpdSession* f) {
    return f->data.kind == SK_TCP;
}
// A data connection that is not made within this time fails the transfer.
constexpr uint32_t DATA_WAIT_MS = 60000;

bool is_upload(int state) {
    return state == FTPD_WAIT_RECV || state == FTPD_RECV;
}

int link_state(FtpdSession* f) {
    return poll_link_state(stream_poll(&f->data));
}

// The data connection still takes a download: a client that has closed its
// own sending side (as many do once the connection is made) still reads.
bool takes_download(int word) {
    int ls = poll_link_state(word);
    return ls == LS_CONNECTED || (ls == LS_FAR_CLOSED && !(word & SP_GONE));
}

// The next block to send: file bytes, in ASCII type with CR dropped and
// LF sent as CR LF, less what a restart skips. False at the end of the
// file (or when it cannot be read: *failed).
bool fill_block(FtpdSession* f, bool* failed) {
    static uint8_t raw[FTPD_BLOCK];
    for (;;) {
        // Binary bytes go as they are: read where they are sent from.
        size_t n = std::fread(f->ascii ? raw : f->block, 1, sizeof raw, f->file);
        if (n == 0) {
            *failed = std::ferror(f->file) != 0;
            return false;
        }
        int len = f->ascii ? 0 : static_cast<int>(n);
        for (size_t i = 0; f->ascii && i < n; i++) {
            if (raw[i] == '\r') continue;
            if (raw[i] == '\n') f->block[len++] = '\r';
            f->block[len++] = raw[i];
        }
        int start = 0;
        if (f->skip) {
            int drop = f->skip < static_cast<uint64_t>(len) ? static_cast<int>(f->skip) : len;
            f->skip -= static_cast<uint64_t>(drop);
            start = drop;
        }
        if (start < len) {
            f->block_pos = start;
            f->block_len = len;
            return true;
        }
    }
}

// The whole file is handed over: the connection closes once it is written.
void download_handed_over(FtpdSession* f) {
    std::fclose(f->file);
    f->file = nullptr;
    f->state = FTPD_SENT;
    f->flags &= static_cast<uint8_t>(~FTPD_F_PASSIVE);
}

// Sends from the file straight to the socket until the socket is full or
// the file ends: false when this connection cannot take a file so, and the
// node copies it from here on.
bool send_direct(FtpdSession* f) {
    constexpr int CHUNK = 1 << 20;
    for (;;) {
        int n = host_data(f)
                    ? tsock_send_file(f->data.handle, fileno(f->file), &f->direct_at, CHUNK)
                    : TSOCK_DIRECT_NO;
        if (n == TSOCK_DIRECT_NO) {
            bool placed = fseeko(f->file, static_cast<off_t>(f->direct_at), SEEK_SET) == 0;
            f->direct_at = -1;
            if (!placed) ftpd_transfer_end(f, "451 Local error\r");
            return !placed;
        }
        if (n == TSOCK_FILE_FAILED) {
            ftpd_transfer_end(f, "451 Local error\r");
            return true;
        }
        if (n == 0) {
            download_handed_over(f);
            return true;
        }
        if (n < 0) return true; // no room now, or a failed connection the next pass reports
        f->data.bytes_sent += static_cast<uint32_t>(n);
        g_proto_activity[PROTO_FTP] |= 0x02;
        if (n < CHUNK) return true; // the socket is full: the wait wakes when it has room
    }
}

void send_file(FtpdSession* f) {
    if (!takes_download(stream_poll(&f->data))) {
        ftpd_transfer_end(f, "425 Data connection failure\r");
        return;
    }
    if (f->direct_at >= 0 && send_direct(f)) return;
    while (stream_poll(&f->data) & SP_ROOM) {
        if (f->block_pos >= f->block_len) {
            bool failed = false;
            if (!fill_block(f, &failed)) {
                if (failed) {
                    ftpd_transfer_end(f, "451 Local error\r");
                    return;
                }
                download_handed_over(f);
                return;
            }
        }
        Mbuf* b = mbuf_from_data(f->block + f->block_pos, f->block_len - f->block_pos);
        if (!b || stream_send(b, &f->data) < 0) {
            if (b) mbuf_free(b);
            ftpd_transfer_end(f, "451 Local error\r");
            return;
        }
        f->block_pos = f->block_len;
        g_proto_activity[PROTO_FTP] |= 0x02;
    }
}

// Writes received bytes; in ASCII type CR LF becomes LF (a CR held until
// the next byte shows whether an LF follows). False on a write failure.
bool write_bytes(FtpdSession* f, const uint8_t* p, int n) {
    if (!f->ascii)
        return std::fwrite(p, 1, static_cast<size_t>(n), f->file) == static_cast<size_t>(n);
    for (int i = 0; i < n; i++) {
        if (f->cr_held && p[i] != '\n' && std::fputc('\r', f->file) == EOF) return false;
        f->cr_held = p[i] == '\r';
        if (!f->cr_held && std::fputc(p[i], f->file) == EOF) return false;
    }
    return true;
}

// The upload is complete: the temporary file takes the target's place,
// and only then does the client hear that it arrived.
void finish_upload(FtpdSession* f) {
    bool ok = !f->cr_held || std::fputc('\r', f->file) != EOF;
    ok = std::fclose(f->file) == 0 && ok;
    f->file = nullptr;
    if (!ok) {
        ftpd_transfer_end(f, "552 Insufficient disk space\r");
        return;
    }
    if (plat_rename_replace(f->temp, f->target) != 0) {
        ftpd_transfer_end(f, "451 Local error\r");
        return;
    }
    f->temp[0] = 0;
    ftpd_transfer_end(f, "226 File rcvd ok\r");
}

// Why n more bytes of the upload may not be stored, or null: past the
// user's quota, counted with what the user's other uploads have written
// meanwhile, or into the disk's reserve (the free space is asked again
// after every ROOM_STEP bytes, for room for the next ROOM_STEP).
const char* upload_refusal(FtpdSession* f, int n) {
    constexpr uint64_t ROOM_STEP = 1024 * 1024;
    f->received += static_cast<uint64_t>(n);
    if (!files_allowance_take(&f->quota, f->folder, static_cast<uint64_t>(n)))
        return "552 Exceeded storage allocation\r";
    if (f->received > f->room_until) {
        if (!files_disk_room(f->temp, ROOM_STEP)) return "552 Insufficient disk space\r";
        f->room_until = f->received + ROOM_STEP;
    }
    return nullptr;
}

void receive_file(FtpdSession* f) {
    // A bounded share each pass: the rest waits in the connection.
    int taken = 0;
    while (taken < FILES_UPLOAD_PER_PASS) {
        // Binary bytes from a host connection stay in the kernel on their
        // way to the file: counted against the quota, then written on.
        int held = f->ascii || !host_data(f)
                       ? TSOCK_DIRECT_NO
                       : tsock_recv_hold(f->data.handle, FILES_UPLOAD_PER_PASS - taken);
        if (held != TSOCK_DIRECT_NO) {
            if (held <= 0) break;
            taken += held;
            const char* refused = upload_refusal(f, held);
            bool ok = !refused && tsock_held_to_file(f->data.handle, fileno(f->file));
            g_proto_activity[PROTO_FTP] |= 0x01;
            if (!ok) {
                ftpd_transfer_end(f, refused ? refused : "552 Insufficient disk space\r");
                return;
            }
            continue;
        }
        // From a host connection straight into the session's block; from
        // the node's own TCP in the buffers it made.
        Mbuf* b = nullptr;
        const uint8_t* p = f->block;
        int n = host_data(f) ? tsock_recv_into(f->data.handle, f->block, sizeof f->block)
                             : TSOCK_DIRECT_NO;
        if (n == TSOCK_DIRECT_NO && (b = stream_recv(&f->data)) != nullptr) {
            p = b->data;
            n = b->count;
        }
        if (n == TSOCK_DIRECT_NO || (n <= 0 && !b)) break;
        taken += n;
        const char* refused = upload_refusal(f, n);
        // An ASCII block reaches the file whole, so that the next count of
        // the area sees it.
        bool ok = !refused && write_bytes(f, p, n) && (!f->ascii || std::fflush(f->file) == 0);
        mbuf_free(b);
        g_proto_activity[PROTO_FTP] |= 0x01;
        if (!ok) {
            ftpd_transfer_end(f, refused ? refused : "552 Insufficient disk space\r");
            return;
        }
    }
    if (taken >= FILES_UPLOAD_PER_PASS) return;
    int ls = link_state(f);
    if (ls == LS_CONNECTED || ls == LS_CONNECTING) return;
    if (stream_failed(&f->data)) {
        ftpd_transfer_end(f, "425 Data connection failure\r");
        return;
    }
    finish_upload(f);
}

// The last block is handed over: the connection closes once it is written.
void close_after_sending(FtpdSession* f) {
    while (Mbuf* b = stream_recv(&f->data))
        mbuf_free(b);
    int word = stream_poll(&f->data);
    if (word & SP_IDLE)
        ftpd_transfer_end(f, "226 File sent ok\r");
    else if (!takes_download(word))
        ftpd_transfer_end(f, "425 Data connection failure\r");
}

// Waiting for the data connection.
void await_connection(FtpdSession* f) {
    int word = stream_poll(&f->data);
    int ls = poll_link_state(word);
    bool upload = f->state == FTPD_WAIT_RECV;
    if (upload ? ls == LS_CONNECTED || ls == LS_FAR_CLOSED : takes_download(word)) {
        f->state = upload ? FTPD_RECV : FTPD_SEND;
        f->block_len = f->block_pos = 0;
        // Binary bytes need no change on the way: the socket may take them
        // from the file (from a restart's offset on).
        f->direct_at = -1;
        if (!upload && !f->ascii) {
            off_t at = ftello(f->file);
            if (at >= 0) f->direct_at = static_cast<int64_t>(at);
        }
        return;
    }
    if (ls == LS_CONNECTING && plat_tick_ms() - f->wait_since_ms < DATA_WAIT_MS) return;
    ftpd_transfer_end(f, "425 Data connection failure\r");
}
} // namespace

bool ftpd_passive_open(FtpdSession* f, uint32_t* local_addr, uint16_t* port) {
    uint32_t local = stream_tcp_addr(&f->session->uplink, false);
    if (!(f->flags & FTPD_F_PASSIVE)) {
        ftpd_data_close(f);
        SockAddr far{}, here{};
        sock_addr_set_ipv4(&far, f->client_addr, 0);
        sock_addr_set_ipv4(&here, local, 0);
        int kind = SK_TCP;
        int h = stream_tcp_open(nullptr, &far, &here, &kind);
        if (h < 0) return false;
        stream_open(&f->data, kind, h, "ftp-data", 0);
        f->flags |= FTPD_F_PASSIVE;
    }
    *local_addr = local;
    stream_tcp_addr(&f->data, false, port);
    return *port != 0;
}

void ftpd_data_close(FtpdSession* f) {
    if (f->data.ops) stream_close(&f->data);
    f->flags &= static_cast<uint8_t>(~FTPD_F_PASSIVE);
}

bool ftpd_transfer_begin(FtpdSession* f, int state, const char* word, const char* vpath) {
    if (!(f->flags & FTPD_F_PASSIVE)) {
        ftpd_data_close(f);
        SockAddr far{};
        sock_addr_set_ipv4(&far, f->data_addr, f->data_port);
        int kind = SK_TCP;
        int h = stream_tcp_open(nullptr, &far, nullptr, &kind);
        if (h < 0) {
            f->state = static_cast<uint8_t>(state);
            ftpd_transfer_end(f, "420 No resources\r");
            return false;
        }
        stream_open(&f->data, kind, h, "ftp-data", 0);
    }
    f->state = static_cast<uint8_t>(state);
    f->wait_since_ms = plat_tick_ms();
    ftpd_reply(f, "150 %s: Opening data connection for %s\r", word, vpath);
    return true;
}

void ftpd_transfer_end(FtpdSession* f, const char* reply) {
    ftpd_reply(f, "%s", reply);
    if (f->file) std::fclose(f->file);
    f->file = nullptr;
    ftpd_data_close(f);
    if (is_upload(f->state) && f->temp[0]) plat_remove_file(f->temp);
    f->temp[0] = 0;
    f->skip = 0;
    f->state = FTPD_IDLE;
}

namespace {
// One step of the transfer in its present state: SESS_POLL_KEEP, or how
// the session ends.
int transfer_step(FtpdSession* f) {
    switch (f->state) {
    case FTPD_BAN:
        if (ip_autoban(f->client_addr) > 0) sess_log(f->session, "FTP: IP Banned");
        return SESS_POLL_FAIL;
    case FTPD_IDLE:
        if (f->flags & FTPD_F_QUIT) {
            ftpd_reply(f, "221 Goodbye\r");
            return SESS_POLL_DONE;
        }
        break;
    case FTPD_WAIT_SEND:
    case FTPD_WAIT_RECV:
        await_connection(f);
        break;
    case FTPD_SEND:
        send_file(f);
        break;
    case FTPD_RECV:
        receive_file(f);
        break;
    case FTPD_SENT:
        close_after_sending(f);
        break;
    default:
        break;
    }
    return SESS_POLL_KEEP;
}

// A step that moves the transfer on (connection made, file read to its
// end, last block written) goes on at once with the next state, so a
// small file takes one pass of the loop, not one per state.
constexpr int TRANSFER_STEPS_MAX = 4;
int transfer_steps(FtpdSession* f) {
    for (int k = 0; k < TRANSFER_STEPS_MAX; k++) {
        uint8_t before = f->state;
        int rc = transfer_step(f);
        if (rc != SESS_POLL_KEEP || f->state == before) return rc;
    }
    return SESS_POLL_KEEP;
}
} // namespace

int ftpd_poll(Session*, void* data) {
    FtpdSession* f = static_cast<FtpdSession*>(data);
    Session* s = f->session;
    if (f->state >= FTPD_WAIT_SEND) s->last_activity = static_cast<int32_t>(g_node_time);
    int rc = transfer_steps(f);
    if (rc != SESS_POLL_KEEP) return rc;
    uint8_t before = f->state;
    int n = sess_getline_whole(s);
    if (n >= 0) {
        ftpd_command(f, s->line);
    } else if (n == SESS_LINE_TOO_LONG && f->state <= FTPD_RNTO) {
        // A line is one command: one too long for the reader is refused
        // whole, and no piece of it runs.
        if (f->state == FTPD_RNTO) f->state = FTPD_IDLE;
        ftpd_reply(f, "500 Command line too long\r");
    }
    // A transfer the command began starts in this pass too.
    if (f->state != before && f->state >= FTPD_WAIT_SEND) return transfer_steps(f);
    return SESS_POLL_KEEP;
}

void ftpd_close(void* data) {
    FtpdSession* f = static_cast<FtpdSession*>(data);
    if (!f) return;
    if (f->file) std::fclose(f->file);
    f->file = nullptr;
    // An upload cut short never replaces its target and leaves nothing.
    if (f->temp[0]) plat_remove_file(f->temp);
    f->temp[0] = 0;
    ftpd_data_close(f);
}
