// Received data on its way up (resequencing, reassembly, delivery by PID)
// and user data on its way down (queueing and segmentation).
#include <cstring>

#include "base/runtime.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/settings.h"
#include "link/ax25_link.h"
#include "link/ax25_pid.h"
#include "link/port.h"

// ---- resequencing (modulo-128 links) ----

void l2_resequence_store(Ax25Link* link, int ns, const uint8_t* info, int len) {
    if (!link->reseq) return;
    // Only frames ahead of V(R) by 1..62 are kept: further ones could be
    // taken for a later frame of the same slot.
    int ahead = (ns - link->vr) & 127;
    if (ahead < 1 || ahead > 62) return;
    Mbuf** slot = &link->reseq[ns & (L2_RESEQ_SLOTS - 1)];
    if (*slot && (*slot)->count == len && std::memcmp((*slot)->data, info, static_cast<size_t>(len)) == 0)
        return;
    Mbuf* copy = mbuf_from_data(info, len);
    if (!copy) return;
    mbuf_free(*slot);
    *slot = copy;
}

void l2_resequence_drop(Ax25Link* link) {
    if (!link->reseq) return;
    Mbuf** slot = &link->reseq[link->vr & (L2_RESEQ_SLOTS - 1)];
    mbuf_free(*slot);
    *slot = nullptr;
}

Mbuf* l2_resequence_take(Ax25Link* link) {
    if (!link->reseq) return nullptr;
    Mbuf** slot = &link->reseq[link->vr & (L2_RESEQ_SLOTS - 1)];
    Mbuf* b = *slot;
    *slot = nullptr;
    if (b) {
        link->cnt.resequenced++;
        g_l2_stats.resequenced++;
        if (link->port) link->port->cnt.resequenced++;
    }
    return b;
}

// ---- reassembly ----

static void drop_partial(Ax25Link* link) {
    mbuf_free_chain(&link->asmq);
    link->seg_expected = 0;
}

// Joins the partial frame and its last segment; -1 when no memory (the
// partial frame stays, so the repeated last segment completes it).
static int join_segments(Ax25Link* link, Mbuf** bp) {
    Mbuf* last = *bp;
    *bp = nullptr;
    int total = mbuf_length(link->asmq) + last->count;
    if (total == 0) { // an empty frame leaves nothing to deliver
        mbuf_free(last);
        drop_partial(link);
        return 0;
    }
    Mbuf* whole = mbuf_alloc(total);
    if (!whole) {
        mbuf_free(last);
        return -1;
    }
    list_append(&link->asmq, last);
    for (Mbuf* s = link->asmq; s; s = s->next) {
        if (s->count) std::memcpy(whole->data + whole->count, s->data, static_cast<size_t>(s->count));
        whole->count += s->count;
    }
    drop_partial(link);
    *bp = whole;
    link->cnt.reassembled++;
    g_l2_stats.reassembled++;
    if (link->port) link->port->cnt.reassembled++;
    link->flags |= L2F_SEGMENT;
    return 0;
}

int l2_reassemble(Ax25Link* link, Mbuf** bp) {
    Mbuf* b = *bp;
    if (b->count < 1 || b->data[0] != PID_SEGMENT) {
        if (link->asmq) drop_partial(link);
        return 0;
    }
    if (b->count < 2) { // no segment byte: nothing usable
        drop_partial(link);
        mbuf_free(b);
        *bp = nullptr;
        return 0;
    }
    uint8_t seg = b->data[1];
    b->data += 2;
    b->count -= 2;
    int remaining = seg & 0x7F;
    if (seg & 0x80) {
        drop_partial(link);
    } else if (remaining != link->seg_expected - 1) {
        drop_partial(link);
        mbuf_free(b);
        *bp = nullptr;
        return 0;
    }
    if (remaining > 0) {
        list_append(&link->asmq, b);
        *bp = nullptr;
        link->seg_expected = static_cast<uint8_t>(remaining);
        return 0;
    }
    return join_segments(link, bp);
}

// ---- delivery by PID ----

static void count_i_rcvd(Ax25Link* link, int bytes) {
    link->cnt.i_rcvd++;
    link->cnt.i_bytes_rcvd += static_cast<uint32_t>(bytes);
    link->cnt.report_bytes_rcvd += static_cast<uint32_t>(bytes);
    g_l2_stats.i_rcvd++;
    if (link->port) link->port->cnt.info_rcvd++;
    g_l2_stats.i_bytes_rcvd += static_cast<uint32_t>(bytes);
}

void l2_iframe_dispatch(Ax25Link* link, Mbuf* b) {
    if (!b) return;
    if (link->flags & L2F_CLAIMED) {
        count_i_rcvd(link, b->count > 0 ? b->count - 1 : 0);
        l2_rxq_add(link, b);
        return;
    }
    if (b->count < 1) { // nothing, not even a PID: a reassembled frame of 0 bytes
        link->cnt.rx_discarded++;
        mbuf_free(b);
        return;
    }
    const Ax25PidReceiver* rx = ax25_pid_find(AX25_SLOT_DATA, ax25_pid_class(b->data[0]));
    b->data++;
    b->count--;
    if (!rx) {
        link->cnt.bad_pid++;
        link->cnt.rx_discarded++;
        mbuf_free(b);
        return;
    }
    int result = rx->data(link, b->data, b->count);
    if (result == AX25_DATA_QUEUE) {
        count_i_rcvd(link, b->count);
        l2_rxq_add(link, b);
        return;
    }
    if (result == AX25_DATA_DISCARD || result == AX25_DATA_DISCONNECT) {
        link->cnt.rx_discarded++;
        mbuf_free(b);
        // A link whose text nobody can read is ended rather than answering
        // RNR for ever once its queue fills.
        if (result == AX25_DATA_DISCONNECT) l2_disconnect(link);
        return;
    }
    count_i_rcvd(link, b->count);
    mbuf_free(b);
}

// ---- user data on its way down ----

static void note_txq(Ax25Link* link) {
    uint32_t n = static_cast<uint32_t>(link->txq_frames);
    if (n > link->cnt.report_txq_max) link->cnt.report_txq_max = n;
    if (n > link->cnt.txq_max) link->cnt.txq_max = n;
}

// Cuts data longer than the link's frames into segments: the first carries
// the PID. The segment byte counts at most 127 further segments, so data
// needing more than 128 is refused rather than sent with a wrapped count.
static int queue_segments(Ax25Link* link, uint8_t pid, const uint8_t* data, int len) {
    int s = link->paclen - 2;
    if (s < 2) s = 2; // room for at least one byte after the PID
    int n = (len + 1 + s - 1) / s; // PID and data
    if (n > 128) return -3;
    Mbuf* segs = nullptr;
    int pos = -1; // -1 stands for the PID byte
    for (int i = 0; i < n; i++) {
        int take = len - pos < s ? len - pos : s;
        Mbuf* b = mbuf_alloc(take + 2);
        if (!b) {
            mbuf_free_chain(&segs);
            return -2;
        }
        b->data[0] = PID_SEGMENT;
        b->data[1] = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (n - 1 - i));
        b->count = 2;
        for (int k = 0; k < take; k++, pos++) b->data[b->count++] = pos < 0 ? pid : data[pos];
        list_append(&segs, b);
    }
    while (Mbuf* b = static_cast<Mbuf*>(list_pop(&segs)))
        l2_txq_add(link, b);
    link->cnt.segmented++;
    g_l2_stats.segmented++;
    if (link->port) link->port->cnt.fragmented++;
    link->cnt.segments_sent += static_cast<uint32_t>(n);
    return 0;
}

int l2_queue_data(Ax25Link* link, uint8_t pid, const uint8_t* data, int len) {
    if (!link || len < 0 || (len > 0 && !data)) return -2;
    if (len > link->paclen + 1 && (link->flags & L2F_SEGMENT)) {
        int rc = queue_segments(link, pid, data, len);
        if (rc < 0) return rc;
    } else {
        if (len > L2_MAX_IFIELD - 1) return -3;
        Mbuf* b = mbuf_alloc(len + 1);
        if (!b) return -2;
        b->data[0] = pid;
        if (len) std::memcpy(b->data + 1, data, static_cast<size_t>(len));
        b->count = len + 1;
        l2_txq_add(link, b);
    }
    note_txq(link);
    l2_send_iframes(link);
    return 0;
}
