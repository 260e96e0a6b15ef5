// Work done several at once (-j): a small pool of threads of our own, under
// one budget for the whole run, so that nested work (the containers of an
// image, inside the work on FILEs) never runs more at once than asked. The
// results are handed back in the order of the work, whatever order it
// finishes in. Nothing here prints.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

/// Sets how many conversions may run at once in this run (1: one after
/// another, the default). Call before any work starts.
void set_job_count(std::size_t jobs);

/// How many conversions may run at once.
std::size_t job_count();

/// The cores the process may run on (its affinity), at least 1.
std::size_t cores_available();

/// The job context of the calling thread: one pointer that the layers
/// above keep for a piece of work wherever it runs (the lines a FILE holds
/// back until its turn). run_jobs hands the context of its caller to every
/// thread that does its work or hands its results on, for the length of
/// those calls, so that work split over threads keeps what its caller set.
/// Null where none was set.
void* job_context();

/// Sets the calling thread's job context for what it does from now on;
/// returns the one before, to be put back.
void* set_job_context(void* context);

/// Runs @p work(i) for every i below @p count, on the calling thread and on
/// as many more threads as the budget has room for (never more than
/// @p count in all): a thread that runs out of work gives its place back at
/// once, to a run that still has work to start (this one, or one started by
/// work of another); a caller with none of its own left does work of the
/// runs started inside its own meanwhile. Work i starts only once every
/// earlier index (below i) in @p after[i] is finished; later indexes there,
/// or an @p after shorter than @p count, are passed over. @p finished(i) is
/// called for every i in order, each after work i and every finished(j)
/// before it, one at a time: the place to hand on what the work made. With
/// @p ahead above 0, work i starts only once every work before i - ahead
/// has been handed on, so that no more than @p ahead results wait for their
/// turn (for work whose results are large). Every work(i) and finished(i)
/// runs in the job context of the caller. Returns when all of it is done.
///
/// An exception from work(i) or finished(i), on any thread, ends nothing
/// but the run: no work starts after i, finished is called for no index
/// from i on (work already under way ends first), and the exception of the
/// earliest such i is thrown again to the caller once every thread is done.
/// Where the system starts no more threads, the run goes on with the ones
/// it has.
void run_jobs(std::size_t count, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t)>& finished,
              const std::vector<std::vector<std::size_t>>& after = {}, std::size_t ahead = 0);

/// For tests: the next run_jobs call takes its work in @p order (every index
/// below its count once) rather than 0, 1, 2, ..., so that a test can make
/// later work end before earlier work starts; the results are still handed
/// on in index order. Work that waits for other work (after, ahead) must not
/// be given an order against it.
void take_next_run_in_order(std::vector<std::size_t> order);
