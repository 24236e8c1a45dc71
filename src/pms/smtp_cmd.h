// The SMTP module's settings (MAIL/SMTP.CFG), start-up, clean-up and the
// node command smtp.
#pragma once
#include "base/command.h"

// Start-up after the mailbox: the settings, then the outgoing queue. 0.
int smtp_init();
// Clean-up: clients stopped, queue freed, settings back to their defaults
// (MaxUsers 3; MsgTtlDays keeps its value) and the mode back to Route.
void smtp_cleanup();
// MAIL/SMTP.CFG read again (missing: the settings stay) and written: 1, or 0.
void smtp_cfg_load();
int smtp_cfg_save();
// The config view of the smtp command.
void smtp_show_config(Out* os);
// The node command smtp and its syntax line.
int smtp_cmd(CmdCtx& ctx, int argc, char** argv);
extern const char* const g_smtp_cmd_syntax;
