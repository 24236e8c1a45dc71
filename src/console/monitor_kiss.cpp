// The monitor's decoder for KISS frames: the KISS line, then the AX.25
// frame inside a data frame through the AX.25 decoder.
#include "console/monitor.h"
#include "base/output.h"
#include "link/ax25_trace.h"
#include "link/iface.h"
#include "link/kiss.h"
#include "link/port.h"
#include "link/rs_fec.h"

void kiss_monitor_text(Out* os, Port* port, const uint8_t* frame, int length) {
    if (!port || !frame || length < 1) return;
    bool checksum = port->iface && (port->iface->kissopts & KISS_OPT_CHECKSUM);
    char line[512];
    if (kiss_monitor_line(frame, length, checksum, g_mon_view.layers, line, sizeof line) > 0) {
        mon_header(os);
        out_puts_text(os, line);
    }
    KissFrameInfo fi;
    if (kiss_frame_info(frame, length, checksum, &fi) < 0) return;
    bool data = fi.command == KISS_CMD_DATA || fi.frame_type == KISS_CMD_DATA_ACKRQST;
    if (!data || fi.payload_off >= length) return;
    // An AX.25 frame needs at least its two addresses and control. A port
    // with FEC carries encoded blocks: shown decoded, or as damaged.
    const uint8_t* ax25 = frame + fi.payload_off;
    int ax25_len = fi.payload_len;
    bool intact = !(checksum && fi.check_xor);
    if (intact && port->fec) intact = rs_decode_frame(&ax25, &ax25_len) == 0;
    if ((intact && ax25_len > 14) || (g_mon_view.layers & MON_L_PASSALL))
        ax25_monitor_text(os, ax25, ax25_len);
}
