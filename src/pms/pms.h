// Mailbox and e-mail: the entry points the rest of the node calls.
#pragma once

int pms_init();
void pms_reset();
void pms_tick();
int smtp_init();
void smtp_cleanup();
void smtp_tick();
