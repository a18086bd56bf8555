// Block allocator of deferred trace operations. Trace sources name it as a template
// argument only; its operations come with the deferred-actions queue.
#pragma once

namespace trace_source_details {

class default_allocator;

} // namespace trace_source_details
