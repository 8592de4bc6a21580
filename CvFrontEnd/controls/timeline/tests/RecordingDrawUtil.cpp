/*
 * Searches and counts recorded drawing operations for test assertions.
 */
#include "RecordingDrawUtil.h"

#include <algorithm>

int CRecordingDrawUtil::Find(const std::string& name, const std::vector<long long>& args, size_t from) const
{
    for (size_t i = from; i < ops.size(); ++i) {
        const DrawOp& op = ops[i];
        // Arguments match as a prefix; rejecting shorter lists first keeps std::equal from reading
        // past op.args.
        if (op.name != name || op.args.size() < args.size())
            continue;
        if (std::equal(args.begin(), args.end(), op.args.begin()))
            return int(i);
    }
    return -1;
}

int CRecordingDrawUtil::Count(const std::string& name) const
{
    return int(std::count_if(ops.begin(), ops.end(), [&](const DrawOp& op) { return op.name == name; }));
}
