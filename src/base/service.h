// Service numbers: what a session, a listener or a connect request serves.
// One list for every layer (listeners, sessions, statistics per service).
#pragma once

// Service numbers; 100 + n is APPL n (stored as SV_APPL).
enum SessService {
    SV_CONS = 0, SV_TTY = 1, SV_AX25 = 2, SV_NTRM = 3, SV_TELN = 4, SV_HOST = 5, SV_RHP = 6,
    SV_DEDH = 7, SV_HTRM = 8, SV_PSTN = 9, SV_CHAT = 10, SV_PMS = 11, SV_ECHO = 12,
    SV_DSCD = 13, SV_FING = 14, SV_TTYL = 15, SV_RLOG = 16, SV_FTPS = 17, SV_FTPC = 18,
    SV_APRS = 19, SV_TPXY = 20, SV_HTTP = 21, SV_SOKS = 22, SV_AGWH = 23, SV_FTPX = 24,
    SV_RHPC = 25, SV_SOKH = 26, SV_PRXY = 27, SV_NTPX = 28, SV_RHPS = 29, SV_RHPP = 30,
    SV_AGWH2 = 31, SV_SOCK = 32, SV_DAYT = 33, SV_CHGN = 34, SV_INFO = 35, SV_NFTP = 36,
    SV_WXSV = 37, SV_SMS = 38, SV_RIGS = 39, SV_HLIB = 40, SV_APPL = 41, SV_MHSV = 42,
    SV_DXSV = 43, SV_MQTT = 44, SV_SMTP = 45, SV_POP3 = 46, SV_WALL = 47, SV_BLOG = 48,
    SV_MTPS = 49, SV_BBS = 50,
    // Listeners of interface drivers that are not session services: the
    // host-socket poll never accepts on them, their drivers do.
    SV_AXTCP = 90, SV_TCP_IFACE = 91,
    SV_APPL_BASE = 100
};
