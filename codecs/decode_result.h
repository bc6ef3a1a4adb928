// The one result every decoder returns. The values of the first four match the table builder's
// results (huff_table.h ties them with static_assert), so a builder result passes through.
#pragma once

enum class DecodeResult : int {
    Ok = 0,             // decoded to its end
    BadData = 1,        // invalid or truncated data, an incomplete code where none may be
    BadCodes = 2,       // an invalid code set (over-subscribed) or block type
    NoMemory = 3,       // a table or buffer could not be allocated
    BadLengthList = 4,  // Explode: a tree's bit-length list does not give its number of codes
    SizeMismatch = 5,   // Explode: ended, but used another number of compressed bytes than
                        // stated (DecodeContext::bytesUsed holds the number used)
    OutputStopped = 6,  // the output routine said stop (the user gave up on a full disk)
    LimitExceeded = 7,  // a library method's stream states a dictionary over the limit
                        // (DecodeContext::dictionarySize holds it, 0 when not known)
};
