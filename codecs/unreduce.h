// Unreduce (methods 2 to 5): follower sets and the 144 marker layer.
#pragma once

void UnreduceMember();
