// Placeholders for handlers whose subsystem has not landed yet. Delete a placeholder when its
// real handler is defined.
#include "app/Form1.h"

void Form1::PushButton1_Click() {}
void Form1::PushButton4_Click() {}
void Form1::PushButton6_Click() {}
