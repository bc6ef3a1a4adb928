// Archive listing: short and verbose layouts with totals.
#pragma once

int ListMembers();
