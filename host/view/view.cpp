#include "view/view.h"

ViewList pending_view;
ViewList current_view;
char16_t view_title[128];
ScrollState scroll;
