// Explode (method 6): 4 KB / 8 KB dictionary, two or three Shannon-Fano trees.
#pragma once

// 0 good; 1 invalid code or incomplete tree (also data running out); 2 over-subscribed tree;
// 3 no memory; 4 bad bit-length list; 5 ended but used a number of compressed bytes different
// from the compressed size (decodeContext.bytesUsed holds the number used).
int ExplodeMember();
