// What the fuzz targets share: a quiet process working in a scratch
// directory, a node configured from a configuration text the way start-up
// reads QUARNEL.CFG, interfaces whose output goes nowhere, and a reader that
// cuts an input into fields.
#pragma once
#include <cstddef>
#include <cstdint>

struct Out;

namespace fuzz {

// Standard output (the node's console and the configuration reader's echo)
// goes to /dev/null, and a fresh scratch directory is made under $TMPDIR
// (else /tmp), removed at a normal exit. The arguments are
// LLVMFuzzerInitialize's: libFuzzer reads its flags after that call, and
// when they name no artifact path one naming the starting directory is
// added, so a crash inside InScratchDir leaves its reproducer where the
// user looks and not in the scratch directory.
void quiet_with_scratch_dir(int* argc, char*** argv);

// While one lives, the working directory is the scratch directory, so the
// files the node reads and writes by bare name are there. libFuzzer's own
// paths (corpus, artifacts) are relative to the directory the program was
// started in, so targets step in only around the node's calls.
struct InScratchDir {
    int saved;
    InScratchDir();
    ~InScratchDir();
    InScratchDir(const InScratchDir&) = delete;
    InScratchDir& operator=(const InScratchDir&) = delete;
};

// Reads a configuration text from a clean configuration, starting the
// interfaces and ports it names, with the timer clock at 0. A text that does
// not read is a fault of the target: the process aborts with the reason.
// Every log line is then formatted, none written (no log disk).
void configure(const char* text);

// The node's identity, the head of every fixture's configuration text.
#define FUZZ_NODE "NODECALL Q1NOD\nNODEALIAS QNODE\n"

// The AX.25 layer as start-up brings it up (link pool, neighbours, frame
// trace, digipeater and heard-list hooks). Sessions are not built: a link
// that wants one gets a stub that accepts every other request.
void start_ax25();
// Drops what one input left behind: links, neighbours, heard lists, the
// digipeater's duplicate table and frames queued on internal ports.
void reset_ax25();

// What most targets start with: quiet_with_scratch_dir, configure,
// start_ax25 and silence_interfaces, in that order.
void start_node(int* argc, char*** argv, const char* config);

// Every interface's send operation drops the bytes, so nothing a target
// provokes reaches a device or a socket.
void silence_interfaces();

// Subscribes to every MQTT feed with a publisher that takes the messages:
// each JSON message (the monitor feeds and L2Trace) must read back with the
// node's own JSON parser, else the process aborts with the message.
void publish_all_feeds();

// Makes a session current whose output is dropped: without a session the
// output calls return before they format anything. Returns its target, for
// the output calls that name one.
Out* start_output_sink();

// Writes bytes to a file of the working directory (replacing it).
void write_file(const char* name, const uint8_t* data, size_t size);

// Consumes an input front to back; past the end every read gives zeros.
struct Input {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint16_t u16() {
        uint16_t lo = u8();
        return static_cast<uint16_t>(lo | u8() << 8);
    }
    // Up to `want` bytes: their start, with *got set to how many there were.
    const uint8_t* take(size_t want, size_t* got) {
        *got = want < n ? want : n;
        const uint8_t* at = p;
        p += *got;
        n -= *got;
        return at;
    }
};

} // namespace fuzz
