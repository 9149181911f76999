// Placeholders for handlers whose subsystem has not landed yet. Delete a placeholder when its
// real handler is defined.
#include "app/Form1.h"

