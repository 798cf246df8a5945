# What a capped link with a wait before each answer allows a client that keeps at most 64
# objects in flight, and what one run of the engine got of it.
#
#   /usr/bin/python3 bench/lib/link_ceiling.py MBIT WAIT_MS OBJECTS OBJECT_BYTES GOT_BYTES \
#       GOT_SECONDS [TRACE]
#
# Prints one line: "LINK CEILING SOUND SHARE SOUND_SHARE WAIT", the rates in MiB/s.
#   CEILING  64 objects of the mean size per wait and send: min(link, 64 x mean / (wait + mean /
#            link)), with the nominal wait.
#   SOUND    the same bound as a run can reach it: the fetches in flight start at 8 and grow by
#            one for every tenth answer up to 64 (the client's adaptive limit), each answer takes
#            the wait the fake CDN's trace (as orvane-fake-cdn --trace writes it) shows on
#            average, when one is given, else the nominal one, and each object also waits for the
#            bytes of the others on the link before its own, as a link near its rate makes it.
#   SHARE, SOUND_SHARE  the run's rate (GOT_BYTES in GOT_SECONDS) as a share of each, in %.
#   WAIT     the wait per answer used for SOUND, in ms.
import sys

mbit, wait_ms, objects, object_bytes = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
got = int(sys.argv[5]) / float(sys.argv[6])
link = mbit * 125000
mean = object_bytes / objects


# With n in flight: min(link, n x mean / (wait + mean / link)) bytes a second.
def allowed(n, wait):
    return min(link, n * mean / (wait + mean / link))


def bound(wait):
    return allowed(64, wait)


wait = wait_ms / 1000
if len(sys.argv) > 7:
    waits = []
    for line in open(sys.argv[7]):
        at, answered = line.split()[:2]
        waits.append((int(answered) - int(at)) / 1e6)
    if waits:
        wait = sum(waits) / len(waits)

# With n in flight sharing the link, each also waits for the others' bytes ahead of its own:
# the rate of a closed queue of n clients, each waiting `wait` and then sent at the link's
# rate shared with the others there (mean value analysis, exact for a link that shares its rate
# among what it carries, whatever the objects' sizes).
def queued(wait):
    rates, q = [0.0], 0.0
    send = mean / link
    for n in range(1, 65):
        r = send * (1 + q)
        x = n / (wait + r)
        q = x * r
        rates.append(x * mean)
    return rates


# The answers come at the rate the limit allows once it has grown by as many of them.
rates = queued(wait)
span = sum(mean / rates[min(8 + a // 10, 64)] for a in range(objects))
sound = object_bytes / span
mib = 1 << 20
print(f"{link / mib:.1f} {bound(wait_ms / 1000) / mib:.1f} {sound / mib:.1f} "
      f"{100 * got / bound(wait_ms / 1000):.1f} {100 * got / sound:.1f} {1000 * wait:.2f}")
