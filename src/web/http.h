// The web server: every connection accepted on the HTTP service becomes a
// node session whose poll hook is the request machine below. It reads the
// request line, the headers and a body, decides what the request may see,
// and hands it to a page, a REST resource, a WebSocket endpoint, the proxy,
// the command page or the file server. One request per connection.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

struct Session;
struct Out;
struct Mbuf;
struct JsonNode;

// Longest request or header line kept; longer lines are split.
constexpr int HTTP_LINE_MAX = 512;
// What one request may carry: header lines, header bytes and body bytes.
constexpr int HTTP_HEADER_LINES_MAX = 100;
constexpr int HTTP_HEADER_BYTES_MAX = 16 * 1024;
constexpr long HTTP_BODY_MAX = 1024L * 1024;
// Longest file name under the root directory.
constexpr int HTTP_NAME_MAX = 259;

enum HttpMethod {
    HM_UNKNOWN = -1,
    HM_CONNECT = 0,
    HM_DELETE,
    HM_GET,
    HM_HEAD,
    HM_OPTIONS,
    HM_POST,
    HM_PUT
};

// States of the request machine.
enum HttpState {
    HS_REQUEST = 0,
    HS_HEADERS = 1,
    HS_BODY = 2,
    HS_SENDING = 3, // a file, or a relayed connection
    HS_RESOLVING = 5,
    HS_CONNECTING = 6,
    HS_RELAY_NODE = 7,
    HS_LONG_POLL = 8,
    HS_EVENT_STREAM = 9, // a live log listener: stays until the client goes
    HS_AUTH_HELD = 10    // credentials wait for the address's login throttle
};

// Seconds a client has for the whole head of a request over TCP.
constexpr int HTTP_HEAD_TIME_S = 10;

struct HttpRequest {
    Session* session;
    int version; // HTTP version times ten; 0 without a version word
    int state;
    char line[HTTP_LINE_MAX + 1];
    int line_len;
    FILE* file;
    time_t file_time;
    long file_size;
    long file_left; // bytes of the file still to send (its size when opened)
    char* body;
    long body_read;
    char* path;
    char directory[256];
    Mbuf* headers; // received header lines in arrival order, NUL-terminated
    int header_count;
    int header_bytes;
    int method;
    uint32_t client_addr;
    int authorised;
    char user[13];
    int content_major, content_sub; // MIME table indexes
    long content_length;
    uint16_t proxy_port;
    uint16_t proxy_tick;
    char* proxy_host;
    int in_tag;
    time_t long_poll_start;
    int term_session;
    int cors;          // an "Origin: " header came
    int foreign_page;  // Origin (or Referer) names another site than Host
    int html_filter;   // the file being sent goes through the include filter
    int event_stream;  // live log listener: 2 system log, 1 mailbox log
    int relay_head;    // a relayed page's status line has passed
    int basic_auth;    // an "Authorization: Basic" header came (checked at the headers' end)
    uint16_t hold_from, hold_ticks; // HS_AUTH_HELD: since when, for how long
};

// ---- the request machine (http_session.cpp) ----
// The HTTP service (SV_HTTP): its start (KD_HTTP, or KD_CLOS without
// memory), poll and close.
struct StreamStatus;
int http_session_start(Session* s, int service, const StreamStatus* st);
int http_session_poll(Session* s, void* request);
void http_session_close(void* request);
// Next complete line from the session's uplink into buffer (in/out length
// kept between calls): its length, or -1 while incomplete.
int http_read_line(Session* s, char* buffer, int* length, int maximum);
void http_log(const HttpRequest* rq, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A request line or target as the log shows it: a query that carries a
// password (a sysop login, "@ <password>", in any variable, a command line
// that begins with "@" or PASSWORD, whether or not it logs in, or a
// variable named password) has the values that may hold it, the command
// variables whatever the case of their names, replaced by "****" (a sysop
// login's by "%40****"). Cut to fit size bytes.
void http_log_text_hiding_passwords(char* out, size_t size, const char* text);
// The header line beginning with name (exact case), or null; the value
// starts after the name.
const char* http_header(const HttpRequest* rq, const char* name);
void http_headers_free(HttpRequest* rq);
// Header parsing of one line into the request: 0, or -1 when the request
// carries more header lines or bytes than allowed.
int http_header_add(HttpRequest* rq, const char* line);
// "HTTP/d.d" as a version times ten, -1 for anything else.
int http_parse_version(const char* word);
int http_method_index(const char* word);
void http_release_body(HttpRequest* rq);

// ---- routing (http_route.cpp) ----
using HttpPageHandler = void (*)(Out* os, HttpRequest* rq);
struct HttpPage {
    const char* path;
    HttpPageHandler handler;
    uint8_t protect; // needs authorisation
};
struct ApiOps;
struct WsOps;
using ApiStateHandler = int (*)(Out* os, HttpRequest* rq, int argc, char** argv);
struct ApiRoute {
    const char* prefix;
    const ApiOps* api;
    const WsOps* ws;
    ApiStateHandler state;
    uint8_t protect;
};
int http_route_request(Out* os, HttpRequest* rq);
// Whether rq is the request being routed now: the one whose answer the
// REST reply buffer may hold.
bool http_routing(const HttpRequest* rq);
const HttpPage* http_page_find(const char* path);
const ApiRoute* http_route_find(const char* path);
int http_dispatch(Out* os, HttpRequest* rq, const HttpPage* page, const ApiRoute* route);
int http_post(Out* os, HttpRequest* rq, const HttpPage* page, const ApiRoute* route);
// True when Origin (or Referer without Origin) names a site other than the
// one in Host: the request comes from another site's page, which address
// trust must not cover.
bool http_is_foreign_page(const char* origin, const char* referer, const char* host);
// Access level of the request's session (2 sysop ... 4 console).
int http_level(const HttpRequest* rq);

// ---- replies (http_reply.cpp) ----
void http_status_header(Out* os, const HttpRequest* rq, int code, const char* reason);
void http_reply_header(Out* os, const HttpRequest* rq, int code, const char* reason,
                       const char* content_type, long length);
void http_ok_header(const HttpRequest* rq, const char* content_type);
void http_reply(Out* os, HttpRequest* rq, int code, const char* reason, const char* content_type,
                const char* body);
void http_error(Out* os, HttpRequest* rq, int code, const char* reason);
void http_error_code(Out* os, HttpRequest* rq, int result);
void http_unauthorised(Out* os, HttpRequest* rq);
int http_ban_check(HttpRequest* rq);
void http_content_type_parse(HttpRequest* rq, const char* value);
// MIME names by index; "" outside the tables.
const char* http_mime_major(int index);
const char* http_mime_sub(int index);
int http_mime_sub_index(const char* name);
// Content type of a file extension: true with the indexes when known.
bool http_ext_type(const char* ext, int* major, int* sub);
const char* http_file_ext(const char* path);

// ---- files (http_file.cpp) ----
int http_file_get(Out* os, HttpRequest* rq);
int http_file_send(HttpRequest* rq);
// Turns a request path into a file name under the root: percent escapes
// decoded, the query cut off. 0, -1 for a malformed escape (400), -2 for a
// path that must not be served (a ".." segment, '\', NUL, too long).
int http_file_name(const char* root, const char* path, char* out, int size);
const char* http_root();

// ---- REST (api.cpp) ----
// A resource's methods. caller is the session the request comes from (the
// HTTP session, or the MQTT client that asks for a status document), null
// without one.
struct ApiOps {
    int (*get)(Session* caller, JsonNode** out, const char* user, int argc, char** argv);
    int (*post)(Session* caller, const char* user, int argc, char** argv, const char* body);
    int (*put)(Session* caller, const char* user, int argc, char** argv, const char* body);
    int (*del)(Session* caller, const char* user, int argc, char** argv);
};
constexpr int API_ARGS_MAX = 10;
constexpr int API_REPLY_SIZE = 512;
// The body a REST resource gives its answer (a notice of what it did, or
// why it refused). It belongs to the one request being routed: emptied
// when its routing begins and ends, and read by no other reply.
extern char g_api_reply[API_REPLY_SIZE];
int api_request(Out* os, HttpRequest* rq, const ApiRoute* route);
int api_call_ops(Out* os, HttpRequest* rq, const ApiOps* ops, int argc, char** argv);
int api_split_path(char* path, char** vector, int maximum);
int api_reply_json(Out* os, HttpRequest* rq, JsonNode* tree);
int api_check_json_body(Out* os, HttpRequest* rq);
int api_state_get(Out* os, HttpRequest* rq, int argc, char** argv);
void api_notice(const char* resource, const char* id, const char* action);
void http_options_reply(Out* os, HttpRequest* rq);

// ---- WebSocket (ws.cpp) ----
struct WsConnection;
struct WsOps {
    int (*open)(WsConnection* c);
    int (*close)(WsConnection* c);
    int (*message)(WsConnection* c, JsonNode* tree);
};
int ws_upgrade(Out* os, HttpRequest* rq, const WsOps* ops);
// The accept value of a handshake key into out (at least 29 bytes).
void ws_accept_key(const char* key, char* out);

// ---- pages ----
void http_info_summary(Out* os, HttpRequest* rq);
void http_exec_page(Out* os, HttpRequest* rq);
bool http_is_exec_path(const char* path);
void http_page_log_stream(Out* os, HttpRequest* rq);
void http_log_client_js(Out* os, HttpRequest* rq);
// The server-side include filter of an HTML file: one byte of the file.
void http_ssi_byte(HttpRequest* rq, int ch);
void http_ssi_flush(HttpRequest* rq);
// The tag collector of the include filter and of relayed node pages: bytes
// outside tags go to the request's session, each complete tag to `tag`.
void http_tag_filter(HttpRequest* rq, int ch, void (*tag)(HttpRequest*, const char*));
// Proxy and remote node pages (http_proxy.cpp).
char* http_path_rewrite(HttpRequest* rq, const char* path);
int http_proxy_request(Out* os, HttpRequest* rq);
int http_connect_method(Out* os, HttpRequest* rq);
int http_proxy_poll(Out* os, HttpRequest* rq);
int http_node_proxy(Out* os, HttpRequest* rq);
// The long poll of the terminal and chat pages ended: answer it.
int http_long_poll_end(Out* os, HttpRequest* rq);

// Pages of the page table.
void page_admin(Out* os, HttpRequest* rq);
void page_admin1(Out* os, HttpRequest* rq);
void page_blog(Out* os, HttpRequest* rq);
void page_wall(Out* os, HttpRequest* rq);
void page_pms(Out* os, HttpRequest* rq);
void page_bbs(Out* os, HttpRequest* rq);
void page_smtp(Out* os, HttpRequest* rq);
void page_syslog(Out* os, HttpRequest* rq);
void page_manual(Out* os, HttpRequest* rq);
void page_chat(Out* os, HttpRequest* rq);
void page_chtio(Out* os, HttpRequest* rq);
void page_terminal(Out* os, HttpRequest* rq);
void page_trm_in(Out* os, HttpRequest* rq);
void page_trm_out(Out* os, HttpRequest* rq);
void page_term_close(Out* os, HttpRequest* rq);
void page_info(Out* os, HttpRequest* rq);
void page_links(Out* os, HttpRequest* rq);
void page_ports(Out* os, HttpRequest* rq);
void page_portstats(Out* os, HttpRequest* rq);
void page_users(Out* os, HttpRequest* rq);
void page_stats(Out* os, HttpRequest* rq);
void page_wx(Out* os, HttpRequest* rq);
void page_wxlocal(Out* os, HttpRequest* rq);
void page_wx_report(Out* os, HttpRequest* rq);
void page_nodes(Out* os, HttpRequest* rq);
void page_node(Out* os, HttpRequest* rq);
void page_nodstats(Out* os, HttpRequest* rq);
void page_routes(Out* os, HttpRequest* rq);
void page_route(Out* os, HttpRequest* rq);

