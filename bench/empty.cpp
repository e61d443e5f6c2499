/* A Win64 console program that does nothing: the benchmark's measure of what starting and
   ending any process costs under the same loader. */
int main(void)
{
    return 0;
}
