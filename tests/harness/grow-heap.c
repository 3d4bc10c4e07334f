/* Loaded before a program starts (LD_PRELOAD): grows its heap up to the end
   of the range where Wine keeps Windows' fixed pages, as the kernel's random
   heap placement sometimes leaves it. Where the range is already reserved
   (as Wine's preloader does) the heap cannot grow and nothing happens. */
#include <stdint.h>
#include <unistd.h>

__attribute__((constructor)) static void grow_heap(void)
{
    const uintptr_t wine_fixed_end = 0x7fff0000;
    uintptr_t now = (uintptr_t)sbrk(0);
    if (now < wine_fixed_end)
        sbrk((intptr_t)(wine_fixed_end - now));
}
