// The token every state-changing form carries: random bytes drawn once per
// start when a form first needs it, so a page of another site cannot know
// it and a restart makes the old forms stale.
#pragma once

#include "web/page_writer.h"

constexpr const char* kFormTokenName = "form_token";
constexpr int kFormTokenLength = 32;  // hexadecimal digits

// The token as text; "" when no random bytes could be drawn (no form then
// passes).
const char* form_token();
// 1 when query holds a form_token pair equal to the token (compared in
// constant time); query is not changed.
bool form_token_in_query(const char* query);
// The hidden field that carries the token in a form.
void form_token_field(PageWriter& out);
// The opening tag of an upload form (multipart, POST) to action: its body
// is read only after the checks, so the token rides in the action's query.
void form_open_upload(PageWriter& out, const char* action);
