// A WebSocket connection: what an upgraded HTTP session holds instead of
// its request. The reader takes from the stream only the bytes the current
// frame still lacks, so frames that arrive together are taken one by one.
#pragma once
#include <cstdint>

struct Session;
struct WsOps;

constexpr int WS_INLINE_SIZE = 8192;
// Largest frame accepted: the 16-bit length form, header and mask included.
constexpr int WS_FRAME_MAX = 65535 + 8;

struct WsConnection {
    Session* session;
    uint8_t inline_buf[WS_INLINE_SIZE];
    uint8_t* frame; // the inline buffer, or a heap buffer for a long frame
    int fill;
    int frame_len; // 0 until the header tells it
    int closing;
    const WsOps* endpoint;
    void* endpoint_data;
};

int ws_poll(Session*, void* connection);
void ws_close(void* connection);
// Takes the bytes of data (at most length) that the current frame lacks;
// returns how many were taken, and handles every frame completed. -1 when
// the connection is to end. A plain function over bytes, for tests.
int ws_feed(WsConnection* c, const uint8_t* data, int length);
// Sends one frame of an opcode (the whole frame goes as one unit): the
// stream's result, -2 without a buffer.
int ws_send_frame(Session* s, int opcode, const void* data, uint64_t length);
