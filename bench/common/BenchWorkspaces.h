#pragma once
// The workspaces the screen benchmarks show.
#include "MobileModels.h"

#include <QList>

namespace brivel::bench {

// 50 conversations of 2 to 40 messages of 40 to 3,000 characters in the
// shapes answers take: paragraphs, lists, code blocks, Chinese beside
// English, oldest first (the last, the newest, of 40); the same for the
// same `seed`.
QList<MobileConversation> realisticWorkspace(unsigned seed = 7);
// An answer of about `length` characters in those shapes.
QString realisticText(unsigned &state, int length);

} // namespace brivel::bench
